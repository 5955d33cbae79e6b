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
int ain_get_value(int ain, int *value);
