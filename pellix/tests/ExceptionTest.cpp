/*
 * Checks what errors carry when they are raised: a call stack appended to the message, and the
 * function, file and line of the throw attached as Boost error info. The first tests cover the
 * stack text and AddStack, the next ones NotNull, both when it refuses null and when it shares
 * ownership. A parameterized test then triggers one failure after another through a table of
 * lambdas and asks the same details of each.
 */
#include <Conf/IFormatCodecVideo.h>
#include <Core/Interfaces/Property.h>
#include <Exception.h>
#include <Interfaces/CaptureRegistry.h>
#include <Pointers.h>
#include <Proc/DataAudioFF.h>
#include <Proc/DataVideoFF.h>
#include <Proc/Plane.h>
#include <Time/IChronometer.h>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pellix::AddStack;
using Pellix::NotNull;

// Returns a constant, so a call made through a holder can be checked by its result.
class FixedChronometer : public Pellix::Time::IChronometer {
public:
    std::int64_t GetTime() const override { return 42; }
};

// Must stay out of line, or the stack would have no frame with this name.
[[gnu::noinline]] std::string StackFromNamedFunction()
{
    std::string stack = Pellix::GetCallStack();
    asm volatile(""); // keeps the call from becoming a tail call
    return stack;
}

TEST(CallStackTest, HasFramesWithSymbolNames)
{
    const std::string stack = StackFromNamedFunction();
    EXPECT_NE(stack.find("StackFromNamedFunction"), std::string::npos) << stack;
    EXPECT_EQ(stack.find("GetCallStack"), std::string::npos) << "the stack should start at the caller";
}

TEST(AddStackTest, AppendsNewlineAndCallStackAndKeepsTheType)
{
    const std::logic_error original("broken invariant");
    const std::logic_error withStack = AddStack(original);
    const std::string message = withStack.what();
    const std::string prefix = "broken invariant\n";
    // Compares the start of the message alone, because the stack text after the newline differs
    // between builds.
    ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    EXPECT_GT(message.size(), prefix.size());
    EXPECT_STREQ(original.what(), "broken invariant");

    // A plain std::logic_error couldn't initialise this variable, so compiling it already shows
    // that the derived type is kept.
    const std::out_of_range range = AddStack(std::out_of_range("index"));
    EXPECT_EQ(std::string(range.what()).rfind("index\n", 0), 0U);
}

TEST(NotNullTest, NullRaisesLogicErrorFromEnsureInvariant)
{
    try {
        NotNull<std::shared_ptr<const Pellix::Time::IChronometer>> holder{nullptr};
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("NotNull can not initialized by null\n", 0), 0U) << message;
        // Caught as std::logic_error, the object must also derive from boost::exception;
        // dynamic_cast finds that other base or gives null.
        const auto* boostError = dynamic_cast<const boost::exception*>(&error);
        ASSERT_NE(boostError, nullptr);
        const std::string function = *boost::get_error_info<boost::throw_function>(*boostError);
        const std::string file = *boost::get_error_info<boost::throw_file>(*boostError);
        // The recorded place is the check inside Pointers.h, not the line here that built the
        // holder.
        EXPECT_NE(function.find("ensure_invariant"), std::string::npos) << function;
        EXPECT_NE(file.find("Pointers.h"), std::string::npos) << file;
    }
}

TEST(NotNullTest, HoldsTheSameObjectAsOneMoreOwner)
{
    const std::shared_ptr<const Pellix::Time::IChronometer> clock = std::make_shared<FixedChronometer>();
    {
        const NotNull<std::shared_ptr<const Pellix::Time::IChronometer>> holder(clock);
        EXPECT_EQ(holder.get(), clock);
        // clock and holder are the two owners; the count falls back to 1 when the inner block
        // ends.
        EXPECT_EQ(clock.use_count(), 2);
        EXPECT_EQ(holder->GetTime(), 42);

        // Moving a holder copies, so the source still holds its object.
        auto source = holder;
        const auto moved = std::move(source);
        EXPECT_EQ(source.get(), clock);
        EXPECT_EQ(moved.get(), clock);
    }
    EXPECT_EQ(clock.use_count(), 1);
}

// raise has to throw something derived from boost::exception; another type passes the handler in
// the test and fails it. label becomes the test name, so it must be unique and free of spaces.
struct RaisedError {
    const char* label;
    std::function<void()> raise;
};

class RaisedErrorTest : public testing::TestWithParam<RaisedError> {};

TEST_P(RaisedErrorTest, CarriesThrowFunctionFileAndLine)
{
    try {
        GetParam().raise();
        FAIL() << "no exception";
    } catch (const boost::exception& error) {
        const auto* function = boost::get_error_info<boost::throw_function>(error);
        const auto* file = boost::get_error_info<boost::throw_file>(error);
        const auto* line = boost::get_error_info<boost::throw_line>(error);
        // get_error_info gives null for a detail that wasn't attached, so these assertions stop
        // the test before the pointers are dereferenced.
        ASSERT_NE(function, nullptr);
        ASSERT_NE(file, nullptr);
        ASSERT_NE(line, nullptr);
        EXPECT_NE(std::string(*function), "");
        EXPECT_NE(std::string(*file), "");
        EXPECT_GT(*line, 0);
        // Code that catches std::exception must be able to handle these errors too.
        EXPECT_NE(dynamic_cast<const std::exception*>(&error), nullptr);
    }
}

// Building the table raises nothing, as each failing call waits in its lambda until the test runs
// it. In FrameSizeRange, 1U << 31 is 2147483648, one more than the largest 32-bit int.
std::vector<RaisedError> RaisedErrors()
{
    using namespace Pellix;
    return {
        {"NotNull", [] { NotNull<const int*> holder(nullptr); }},
        {"SetChildT", [] { Core::Property("v", 1).SetChildT<long long>("c", 1); }},
        {"CreateChildT", [] { Core::Property("v", 1).CreateChildT<long long>("c", 1); }},
        {"MissingChild", [] { (void)Core::Property("n")["c"]; }},
        {"VideoFrameSize", [] { Proc::DataVideoFF::Create(PIX_FMT_BGRA, {0, 10, 1, 1}); }},
        {"VideoPlaneIndex",
         [] { (void)Proc::DataVideoFF::Create(PIX_FMT_BGRA, {2, 2, 1, 1})->GetPlane(1); }},
        {"AudioNullData", [] { Proc::DataAudioFF::CreateByBuffer({}, nullptr, 4); }},
        {"CopyPlaneNull",
         [] {
             // Gives the copy a valid one-byte destination, which leaves the null source as the
             // sole reason to refuse it.
             unsigned char byte = 0;
             Proc::CopyPlane({nullptr, 1, 1, 1}, {&byte, 1, 1, 1});
         }},
        {"FrameRateDenominator", [] { Conf::IFormatCodecVideo::Create()->SetFrameRate(30, 0); }},
        {"FrameSizeRange", [] { Conf::IFormatCodecVideo::Create()->InitByPixelAspect(1U << 31, 1, 1, 1); }},
        {"PixelAspectZero", [] { Conf::IFormatCodecVideo::Create()->InitByPixelAspect(1, 1, 0, 1); }},
        {"EmptyFactory", [] { Koros::CaptureRegistry().RegisterDeviceMonitorFactory("x", {}); }},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, RaisedErrorTest, testing::ValuesIn(RaisedErrors()),
                         [](const testing::TestParamInfo<RaisedError>& info) { return info.param.label; });

} // namespace
