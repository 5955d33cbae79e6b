// A program that does nothing until a signal: run under the simulated board,
// its private memory is the simulator layer's share of the daemon's.
#include <unistd.h>

int main()
{
    pause();
    return 0;
}
