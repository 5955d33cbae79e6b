// SPDX-License-Identifier: MIT
/* A C program that waits in select and does nothing else until a signal:
 * beside the daemon, what any process of the C library and libi2c costs;
 * run under the simulated board, the simulator layer's share. */
#include <stddef.h>
#include <sys/select.h>

int main(void)
{
    select(0, NULL, NULL, NULL, NULL);
    return 0;
}
