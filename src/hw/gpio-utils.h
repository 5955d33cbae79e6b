// SPDX-License-Identifier: MIT
// Sysfs GPIO lines under /sys/class/gpio.
#pragma once

int gpio_export(int gpio);
int gpio_unexport(int gpio);
int gpio_set_dir(int gpio, const char *dir);
int gpio_set_value(int gpio, int value);
int gpio_get_value(int gpio, int *value);
int gpio_set_edge(int gpio, const char *edge);
int gpio_fd_open(int gpio, int flags);
int gpio_fd_close(int fd);
// A line's set-up again, for a line that went away under the daemon (another
// program unexported it): the export, edge and open steps of the start, which
// report nothing (the caller reports the line's state once). The value file's
// descriptor, or -1.
int gpio_fd_reopen(int gpio, const char *edge, int flags);
int ain_get_value(int ain, int *value);
