// SPDX-License-Identifier: MIT
#include "names.h"

#include <linux/uinput.h>

#include <cerrno>

namespace vorlix_sim::wire
{

namespace
{

constexpr NamedNumber errnos[] = {
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EINTR", EINTR},
    {"EIO", EIO},
    {"ENXIO", ENXIO},
    {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},
    {"ENODEV", ENODEV},
    {"EISDIR", EISDIR},
    {"EINVAL", EINVAL},
    {"ENOSPC", ENOSPC},
    {"ENOTTY", ENOTTY},
    {"EPIPE", EPIPE},
    {"ENOSYS", ENOSYS},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ETIMEDOUT", ETIMEDOUT},
    {"EREMOTEIO", EREMOTEIO},
    {"EPROTO", EPROTO},
    {"EAFNOSUPPORT", EAFNOSUPPORT},
};

constexpr NamedNumber uinput_requests[] = {
    {"UI_SET_EVBIT", UI_SET_EVBIT},     {"UI_SET_KEYBIT", UI_SET_KEYBIT},
    {"UI_SET_RELBIT", UI_SET_RELBIT},   {"UI_SET_ABSBIT", UI_SET_ABSBIT},
    {"UI_SET_MSCBIT", UI_SET_MSCBIT},   {"UI_SET_LEDBIT", UI_SET_LEDBIT},
    {"UI_SET_SNDBIT", UI_SET_SNDBIT},   {"UI_SET_FFBIT", UI_SET_FFBIT},
    {"UI_SET_SWBIT", UI_SET_SWBIT},     {"UI_SET_PROPBIT", UI_SET_PROPBIT},
    {"UI_SET_PHYS", UI_SET_PHYS},       {"UI_DEV_SETUP", UI_DEV_SETUP},
    {"UI_DEV_CREATE", UI_DEV_CREATE},   {"UI_DEV_DESTROY", UI_DEV_DESTROY},
    {"UI_GET_VERSION", UI_GET_VERSION},
};

} // namespace

std::span<const NamedNumber> errno_names()
{
    return errnos;
}

std::span<const NamedNumber> uinput_request_names()
{
    return uinput_requests;
}

std::optional<unsigned long> number_named(std::span<const NamedNumber> table, std::string_view name)
{
    for (const NamedNumber &n : table)
        if (n.name == name)
            return n.value;
    return std::nullopt;
}

std::string_view name_of(std::span<const NamedNumber> table, unsigned long value)
{
    for (const NamedNumber &n : table)
        if (n.value == value)
            return n.name;
    return {};
}

} // namespace vorlix_sim::wire
