/*
 * Checks the chronometer against the system's monotonic clock, then a few fixed names, a display
 * format and the initial state of the system settings.
 */
#include <Core/System.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Interfaces/SystemSettings.h>
#include <Proc/ImplNames.h>
#include <Time/MonotonicChronometer.h>

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <ctime>

namespace {

std::int64_t MonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole microseconds, rounded down: 1 s and 1999 ns give 1000001.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

TEST(MonotonicChronometerTest, ReadsCLOCK_MONOTONICInMicroseconds)
{
    const Pellix::Time::MonotonicChronometer chronometer;
    const std::int64_t before = MonotonicMicroseconds();
    // Taken between two direct readings. The clock does not run backwards, so the value must lie
    // between them, with no tolerance needed.
    const std::int64_t reading = chronometer.GetTime();
    const std::int64_t after = MonotonicMicroseconds();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
}

TEST(HostConstantsTest, ValuesOfThisFramework)
{
    EXPECT_FALSE(Pellix::Core::IsSnowLeopard());
    EXPECT_EQ(Pellix::Proc::ImplNames::AV_FOUNDATION, "avfoundation");
    EXPECT_EQ((boost::format(Koros::IVideoCaptureSettings::DISPLAY_NAME_FORMAT) % 1280 % 720).str(), "1280x720");

    const Koros::SystemSettings settings;
    EXPECT_EQ(settings.GetName(), "SystemSettings");
    EXPECT_EQ(settings.GetType(), Pellix::PROPERTY_NODE);
    EXPECT_TRUE(settings.Children().empty());
}

} // namespace
