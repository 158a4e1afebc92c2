#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/Registrator.h>

#include <gtest/gtest.h>

#include <memory>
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
    EXPECT_EQ(token.use_count(), 2);

    int sessionCalls = 0;
    registry.RegisterCaptureSessionFactory("second", [&sessionCalls](const CaptureSessionInitializer&) {
        ++sessionCalls;
        return SP<ICaptureSession>();
    });

    EXPECT_EQ(registry.GetImplNames(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(registry.GetDeviceMonitorFactory("first"));
    EXPECT_FALSE(registry.GetDeviceMonitorFactory("second"));
    EXPECT_FALSE(registry.GetCaptureSessionFactory("first"));

    const std::vector<CaptureUnit<ICaptureDevice, ICaptureSettings>> units;
    registry.GetCaptureSessionFactory("second")(CaptureSessionInitializer{units, {}, nullptr});
    EXPECT_EQ(sessionCalls, 1);
}

TEST(CaptureRegistryTest, ReRegistrationReplacesAndEmptyFactoryIsRefused)
{
    CaptureRegistry registry;
    auto oldToken = std::make_shared<int>(1);
    registry.RegisterDeviceMonitorFactory("impl", [oldToken](const SP<IDeviceListener>&) { return SP<IDeviceMonitor>(); });
    registry.RegisterDeviceMonitorFactory("impl", [](const SP<IDeviceListener>&) { return SP<IDeviceMonitor>(); });
    EXPECT_EQ(oldToken.use_count(), 1);

    EXPECT_THROW(registry.RegisterDeviceMonitorFactory("impl", DeviceMonitorFactory()), std::invalid_argument);
    EXPECT_THROW(registry.RegisterCaptureSessionFactory("impl", CaptureSessionFactory()), std::invalid_argument);
    EXPECT_TRUE(registry.GetDeviceMonitorFactory("impl"));
    EXPECT_FALSE(registry.GetCaptureSessionFactory("impl"));
}

TEST(CaptureRegistryTest, ConcurrentRegistrationsAndLookupsAllLand)
{
    CaptureRegistry registry;
    constexpr int threads = 6;
    constexpr int perThread = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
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
    EXPECT_EQ(registry.GetImplNames().size(), static_cast<std::size_t>(threads * perThread));
}

// The exported entry a back end provides, resolved the way a host resolves it.
void RegistersOne(ICaptureRegistry* registry)
{
    registry->RegisterDeviceMonitorFactory("stub", [](const SP<IDeviceListener>&) { return SP<IDeviceMonitor>(); });
}

TEST(RegistratorTest, EntryTypeTakesTheRegistry)
{
    const RegistratorFunction entry = &RegistersOne;
    CaptureRegistry registry;
    entry(&registry);
    EXPECT_EQ(registry.GetImplNames(), (std::vector<std::string>{"stub"}));
    EXPECT_STREQ(REGISTRATOR_SYMBOL_NAME, "Registrator");
}

} // namespace
