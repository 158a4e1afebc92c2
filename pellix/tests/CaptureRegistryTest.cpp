/*
 * Tests how CaptureRegistry stores factories by name, with device monitor and capture session
 * factories kept apart. Use counts of captured shared pointers show when the registry copies or
 * drops a factory. A parameterized test replaces a factory whose captured state calls back into
 * the registry from its destructor, which would deadlock if the registry destroyed it under its
 * lock. The last test registers and looks up from several threads at once.
 */
#include <Interfaces/CaptureRegistry.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Koros;

TEST(CaptureRegistryTest, KeepsItsOwnCopiesPerName)
{
    CaptureRegistry registry;
    auto token = std::make_shared<int>(7);
    {
        DeviceMonitorFactory factory = [token](const SP<IDeviceListener>&) { return SP<IDeviceMonitor>(); };
        registry.RegisterDeviceMonitorFactory("first", factory);
    } // the caller's factory is gone; the registry's copy holds the capture
    // One owner is token, the other the registry's copy of the lambda. A registry that merely
    // referred to the caller's factory would leave 1 here.
    EXPECT_EQ(token.use_count(), 2);

    int sessionCalls = 0;
    registry.RegisterCaptureSessionFactory("second", [&sessionCalls](const CaptureSessionInitializer&) {
        ++sessionCalls;
        return SP<ICaptureSession>();
    });

    // The list merges the names of both kinds, whereas a lookup is per kind and gives an empty
    // factory for a name known only to the other.
    EXPECT_EQ(registry.GetImplNames(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(registry.GetDeviceMonitorFactory("first"));
    EXPECT_FALSE(registry.GetDeviceMonitorFactory("second"));
    EXPECT_FALSE(registry.GetCaptureSessionFactory("first"));

    const std::vector<CaptureUnit<ICaptureDevice, ICaptureSettings>> units;
    registry.GetCaptureSessionFactory("second")(CaptureSessionInitializer{units, {}, nullptr});
    // The counter shows that the lookup returned the callable that was registered, not just
    // something non-empty.
    EXPECT_EQ(sessionCalls, 1);
}

TEST(CaptureRegistryTest, ReRegistrationReplacesAndEmptyFactoryIsRefused)
{
    CaptureRegistry registry;
    auto oldToken = std::make_shared<int>(1);
    registry.RegisterDeviceMonitorFactory("impl", [oldToken](const SP<IDeviceListener>&) { return SP<IDeviceMonitor>(); });
    registry.RegisterDeviceMonitorFactory("impl", [](const SP<IDeviceListener>&) { return SP<IDeviceMonitor>(); });
    // Back to 1: the replaced factory was destroyed together with its capture, not merely hidden
    // behind the new one.
    EXPECT_EQ(oldToken.use_count(), 1);

    EXPECT_THROW(registry.RegisterDeviceMonitorFactory("impl", DeviceMonitorFactory()), std::invalid_argument);
    EXPECT_THROW(registry.RegisterCaptureSessionFactory("impl", CaptureSessionFactory()), std::invalid_argument);
    // The refused calls must change nothing: the earlier monitor factory stays, and no empty
    // session factory is stored.
    EXPECT_TRUE(registry.GetDeviceMonitorFactory("impl"));
    EXPECT_FALSE(registry.GetCaptureSessionFactory("impl"));
}

// State a factory captures that reads the registry back when the registry drops it, as a back end's state
// may from its destructor.
class ReadsTheRegistryWhenDropped {
public:
    ReadsTheRegistryWhenDropped(const ICaptureRegistry& registry, std::promise<std::vector<std::string>> names)
        : m_registry(registry), m_names(std::move(names))
    {
    }
    // If the caller holds the registry's lock here, GetImplNames blocks and the promise stays
    // unset, which the test sees as a timeout.
    ~ReadsTheRegistryWhenDropped() { m_names.set_value(m_registry.GetImplNames()); }

private:
    const ICaptureRegistry& m_registry;
    std::promise<std::vector<std::string>> m_names;
};

enum class FactoryKind { DeviceMonitor, CaptureSession };

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter.
void PrintTo(FactoryKind kind, std::ostream* out)
{
    *out << (kind == FactoryKind::DeviceMonitor ? "device monitor" : "capture session");
}

class FactoryReplacementTest : public testing::TestWithParam<FactoryKind> {
protected:
    // shared_ptr<void> lets one helper capture state of different types and still run the right
    // destructor; nullptr registers a factory without state.
    static void Register(CaptureRegistry& registry, FactoryKind kind, std::shared_ptr<void> state)
    {
        if (kind == FactoryKind::DeviceMonitor) {
            registry.RegisterDeviceMonitorFactory(
                "impl", [state](const SP<IDeviceListener>&) { return SP<IDeviceMonitor>(); });
        } else {
            registry.RegisterCaptureSessionFactory(
                "impl", [state](const CaptureSessionInitializer&) { return SP<ICaptureSession>(); });
        }
    }
};

TEST_P(FactoryReplacementTest, ReplacedFactoryMayCallTheRegistryFromItsDestructor)
{
    // Shared with the replacing thread, so that a thread left wedged on the registry's lock never outlives it.
    const auto registry = std::make_shared<CaptureRegistry>();
    std::promise<std::vector<std::string>> seen;
    std::future<std::vector<std::string>> names = seen.get_future();
    // The temporary pointer dies with this statement, so the registry's factory is left as the
    // sole owner and replacing it runs the destructor.
    Register(*registry, GetParam(), std::make_shared<ReadsTheRegistryWhenDropped>(*registry, std::move(seen)));

    // Replacing happens on a second thread so that a deadlock blocks that thread and not the test.
    std::thread replacing([registry, kind = GetParam()] { Register(*registry, kind, nullptr); });
    // The five seconds are only an upper bound; a registry that does not deadlock fulfils the
    // promise much sooner.
    if (names.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Destroying a joinable std::thread terminates the program, so it is detached before FAIL
        // returns.
        replacing.detach();
        FAIL() << "re-registration deadlocked: the replaced factory was destroyed under the registry's lock";
    }
    replacing.join();
    // While the old factory is being destroyed, the name is still listed, and once.
    EXPECT_EQ(names.get(), (std::vector<std::string>{"impl"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FactoryReplacementTest,
                         testing::Values(FactoryKind::DeviceMonitor, FactoryKind::CaptureSession));

TEST(CaptureRegistryTest, ConcurrentRegistrationsAndLookupsAllLand)
{
    CaptureRegistry registry;
    constexpr int threads = 6;
    constexpr int perThread = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it. The registry can be
        // captured by reference since the workers are joined before it is destroyed.
        workers.emplace_back([&registry, t] {
            for (int i = 0; i < perThread; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                registry.RegisterCaptureSessionFactory(
                    name, [](const CaptureSessionInitializer&) { return SP<ICaptureSession>(); });
                (void)registry.GetCaptureSessionFactory(name);
                (void)registry.GetImplNames();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // The names run from 0-0 to 5-49 without duplicates, so 6 * 50 = 300 entries must remain; a
    // lost update would leave fewer.
    EXPECT_EQ(registry.GetImplNames().size(), static_cast<std::size_t>(threads * perThread));
}

} // namespace
