// One chosen call fails while the calls before it go through: the faults the
// simulated board offers always hit the very next transfer, and some cases
// need a later one (only the sync report after a key record, only the third
// of five register writes).
#pragma once

#include <string>

namespace vorlix_test
{

// On descriptor fd (-1: any), the write after the next `spared` ones fails
// with err, once.
void fail_write_after(int fd, int spared, int err);
// On descriptor fd (-1: any), the ioctl with this request after the next
// `spared` ones fails with err, once.
void fail_ioctl_after(int fd, unsigned long request, int spared, int err);

// On descriptor fd (-1: any), the next read delivers these bytes (as many as
// fit; none: an empty read) instead of the file's, once.
void replace_next_read(int fd, const std::string &bytes);

// Opens of the path `from` open the file `to` instead, until cleared with
// an empty `from` (for files the simulated board does not have).
void redirect_open(const std::string &from, const std::string &to);

} // namespace vorlix_test
