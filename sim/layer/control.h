// The control language of the board: one command a line, used by the
// settings at load, the control socket and the in-process client.
#pragma once

#include <string>
#include <string_view>

namespace vsim
{

// Runs one command; ok tells whether it was accepted. Takes the lock itself.
std::string control_run(std::string_view line, bool &ok);
void control_serve(const std::string &socket_path);
void set_passive(bool on);

} // namespace vsim
