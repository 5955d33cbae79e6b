// SPDX-License-Identifier: MIT
// The analog inputs: absent until given a text, then read-only sysfs files
// read from their position.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <vorlix_test/support.h>
#include "vorlix_sim/client.h"

using vorlix_test::Fd;

namespace
{

const char *const ain2 = "/sys/devices/ocp.2/helper.11/AIN2";

class AnalogInputs : public ::testing::Test
{
  protected:
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
};

TEST_F(AnalogInputs, AbsentUntilGivenATextAndAfterAReset)
{
    EXPECT_EQ(open(ain2, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    sim.set_analog_input(2, "1800\n");
    Fd f(open(ain2, O_RDONLY));
    EXPECT_GE(f.fd, 0);
    sim.remove_analog_input(2);
    EXPECT_EQ(open(ain2, O_RDONLY), -1);
    sim.set_analog_input(2, "1800\n");
    sim.reset();
    EXPECT_EQ(open(ain2, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(AnalogInputs, OnlyAin0ToAin7AndOnlyForReading)
{
    for (int n = 0; n < vorlix_sim::analog_input_count; ++n)
        sim.set_analog_input(n, "1");
    for (const char *path :
         {"/sys/devices/ocp.2/helper.11/AIN8", "/sys/devices/ocp.2/helper.11/AIN",
          "/sys/devices/ocp.2/helper.11/AIN10", "/sys/devices/ocp.2/other"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(open(path, O_RDONLY), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(open(ain2, O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_THROW(sim.set_analog_input(8, "1"), vorlix_sim::Error);
}

TEST_F(AnalogInputs, ReadsServeTheTextFromTheFilePosition)
{
    sim.set_analog_input(2, "1234\n");
    Fd f(open(ain2, O_RDONLY));
    char buf[8] = {};
    EXPECT_EQ(read(f.fd, buf, 2), 2);
    sim.set_analog_input(2, "98\n");
    EXPECT_EQ(read(f.fd, buf + 2, sizeof buf - 2), 3) << "the rest of the text the read began";
    EXPECT_EQ(std::string(buf, 5), "1234\n");
    EXPECT_EQ(read(f.fd, buf, sizeof buf), 0) << "end of file";
    ASSERT_EQ(lseek(f.fd, 0, SEEK_SET), 0);
    EXPECT_EQ(read(f.fd, buf, sizeof buf), 3) << "a read from the start shows the text anew";
    EXPECT_EQ(std::string(buf, 3), "98\n");
    EXPECT_EQ(write(f.fd, "1", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
