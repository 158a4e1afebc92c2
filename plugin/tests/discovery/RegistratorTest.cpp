/*
 * Checks the plugin's entry point, Registrator, both called directly with a mock registry and
 * reached through BackEndLibrary in the library at KOROS_PLUGIN_PATH. The factories it registers
 * are then run against simulated devices, which shows that they work and not merely that they were
 * handed over. The loaded library sees the devices set by the test, so both share one simulation.
 * A separate check lists the library's dynamic symbols with nm.
 */
#include "SimulatedDevices.h"

#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureRegistry.h>
#include <Interfaces/Registrator.h>
#include <Proc/ImplNames.h>
#include <Time/MonotonicChronometer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Declared by hand with C linkage, so the name is not mangled. The linker cannot compare parameter
// types for such a name, so this signature must be kept equal to the definition.
extern "C" void Registrator(Koros::ICaptureRegistry* registry);

namespace {

using Pellix::SP;
using Koros::CaptureSessionFactory;
using Koros::DeviceMonitorFactory;
using testing::_;
using testing::Ref;

// Used inside StrictMock, where a call without a matching expectation fails the test; the getters
// are therefore forbidden to Registrator as well.
class FakeRegistry : public Koros::ICaptureRegistry {
public:
    MOCK_METHOD(std::vector<std::string>, GetImplNames, (), (const, override));
    MOCK_METHOD(DeviceMonitorFactory, GetDeviceMonitorFactory, (const std::string&), (const, override));
    MOCK_METHOD(CaptureSessionFactory, GetCaptureSessionFactory, (const std::string&), (const, override));
    MOCK_METHOD(void, RegisterDeviceMonitorFactory, (const std::string&, DeviceMonitorFactory), (override));
    MOCK_METHOD(void, RegisterCaptureSessionFactory, (const std::string&, CaptureSessionFactory), (override));
};

class RegistratorTest : public KorosTest::SimulatedDevicesTest {};

TEST_F(RegistratorTest, RegistersTheMonitorFactoryThenTheSessionFactoryUnderOneName)
{
    testing::StrictMock<FakeRegistry> registry;
    DeviceMonitorFactory monitorFactory;
    CaptureSessionFactory sessionFactory;
    {
        // Orders only the expectations created while it is in scope, which is why the block
        // encloses exactly these two.
        const testing::InSequence inOrder;
        // By reference to the host's own name object, not a copy of it.
        EXPECT_CALL(registry, RegisterDeviceMonitorFactory(Ref(Pellix::Proc::ImplNames::AV_FOUNDATION), _))
            .WillOnce(testing::SaveArg<1>(&monitorFactory));
        EXPECT_CALL(registry, RegisterCaptureSessionFactory(Ref(Pellix::Proc::ImplNames::AV_FOUNDATION), _))
            .WillOnce(testing::SaveArg<1>(&sessionFactory));
    }
    Registrator(&registry);
    // Fatal, because the factory is called below; the session factory is only tested for being
    // set, so a plain expectation is enough for it.
    ASSERT_TRUE(monitorFactory);
    EXPECT_TRUE(sessionFactory);

    simulation().setDevices({KorosTest::Camera("cam")});
    const SP<Koros::IDeviceMonitor> monitor = monitorFactory(SP<Koros::IDeviceListener>());
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->GetImplName(), Pellix::Proc::ImplNames::AV_FOUNDATION);
    EXPECT_EQ(monitor->availableDevices(Koros::CaptureType::CAPTURE_VIDEO).size(), 1U);
}

TEST_F(RegistratorTest, FailingMonitorRegistrationStopsBeforeTheSessionFactory)
{
    testing::StrictMock<FakeRegistry> registry;
    // No expectation exists for the session factory, so carrying on after the exception would fail
    // the strict mock. The exception must also reach the caller unchanged in type.
    EXPECT_CALL(registry, RegisterDeviceMonitorFactory(_, _)).WillOnce(testing::Throw(std::runtime_error("full")));
    EXPECT_THROW(Registrator(&registry), std::runtime_error);
}

TEST_F(RegistratorTest, NullRegistryIsIgnored)
{
    // The point is that the call returns: using the null pointer would bring down the whole test
    // program.
    EXPECT_NO_FATAL_FAILURE(Registrator(nullptr));
}

// What the dynamic symbol table of the built library defines, one "type name" pair per symbol.
std::vector<std::pair<char, std::string>> DefinedDynamicSymbols(const std::string& library, bool& ran)
{
    std::vector<std::pair<char, std::string>> symbols;
    // The quotes keep a path with spaces in one piece, and nm's error text is dropped so that it
    // cannot be taken for symbols.
    const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    // The deleter closes the pipe on every way out; unique_ptr does not call it when popen
    // returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ran = false;
    if (!pipe) {
        return symbols;
    }
    std::array<char, 4096> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        // Set by the first line read, so it stays false if the pipe could not be opened or nm
        // printed nothing. The caller can then tell a failed run from a list of symbols.
        ran = true;
        std::istringstream line(buffer.data());
        std::string address;
        std::string type;
        std::string name;
        // A line such as "0000000000001139 T Registrator" yields 'T' and "Registrator"; one with
        // fewer than three fields takes the other branch.
        if (line >> address >> type >> name) {
            symbols.emplace_back(type.front(), name);
        } else {
            // Unparsable output counts as an unexpected export rather than being ignored.
            symbols.emplace_back('?', buffer.data());
        }
    }
    return symbols;
}

TEST(RegistratorExportTest, LibraryExportsOnlyTheUndecoratedRegistrator)
{
    if (std::system("command -v nm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nm is not installed; the export check needs it";
    }
    bool ran = false;
    const std::vector<std::pair<char, std::string>> symbols = DefinedDynamicSymbols(KOROS_PLUGIN_PATH, ran);
    // Stops here with a clear message, as an empty list would otherwise be reported as a missing
    // export.
    ASSERT_TRUE(ran) << "nm printed nothing for " << KOROS_PLUGIN_PATH;
    std::vector<std::string> exported;
    for (const auto& [type, name] : symbols) {
        exported.push_back(std::string(1, type) + " " + name);
    }
    // T marks a global symbol in the code section. The whole list is compared, so one extra export
    // fails the test, and so does a C++-mangled Registrator.
    EXPECT_EQ(exported, (std::vector<std::string>{"T Registrator"}));
}

TEST_F(RegistratorTest, HostResolvesRegistratorInTheBuiltLibrary)
{
    const Koros::BackEndLibrary library(KOROS_PLUGIN_PATH);
    Koros::CaptureRegistry registry;
    library.RegisterInto(registry);
    // Two factories are registered, but under the same name, so the registry lists it once.
    EXPECT_EQ(registry.GetImplNames(), (std::vector<std::string>{Pellix::Proc::ImplNames::AV_FOUNDATION}));
    simulation().setDevices({KorosTest::Microphone("mic")});
    const SP<Koros::IDeviceMonitor> monitor =
        registry.GetDeviceMonitorFactory(Pellix::Proc::ImplNames::AV_FOUNDATION)(SP<Koros::IDeviceListener>());
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO).size(), 1U);
    EXPECT_TRUE(registry.GetCaptureSessionFactory(Pellix::Proc::ImplNames::AV_FOUNDATION));
}

// Every handle below is the library's code; each call after the loader object is gone crashed before the
// library was kept mapped.
TEST_F(RegistratorTest, HandlesMadeThroughTheLibraryOutliveTheLoaderObject)
{
    simulation().setDevices({KorosTest::Camera("cam")});
    Koros::CaptureRegistry registry;
    // Held by pointer so that the loader can be destroyed in the middle of the test, while the
    // registry and the handles live on.
    auto library = std::make_unique<Koros::BackEndLibrary>(KOROS_PLUGIN_PATH);
    library->RegisterInto(registry);
    const SP<Koros::IDeviceMonitor> monitor =
        registry.GetDeviceMonitorFactory(Pellix::Proc::ImplNames::AV_FOUNDATION)(SP<Koros::IDeviceListener>());
    ASSERT_TRUE(monitor);
    const std::vector<SP<Koros::ICaptureDevice>> devices = monitor->availableDevices(Koros::CaptureType::CAPTURE_VIDEO);
    ASSERT_EQ(devices.size(), 1U);
    const std::vector<SP<Koros::ICaptureSettings>> settings =
        devices[0]->GetAvailableSettings(Koros::CaptureType::CAPTURE_VIDEO);
    ASSERT_FALSE(settings.empty());
    // Read while the loader still exists, to have a value to compare with after it is gone.
    const std::string displayName = settings[0]->GetDisplayName();
    const std::vector<Koros::CaptureUnit<Koros::ICaptureDevice, Koros::ICaptureSettings>> units = {{devices[0], settings[0]}};
    SP<Koros::ICaptureSession> session = registry.GetCaptureSessionFactory(Pellix::Proc::ImplNames::AV_FOUNDATION)(
        Koros::CaptureSessionInitializer{units, Koros::SystemSettings(), std::make_shared<Pellix::Time::MonotonicChronometer>()});
    ASSERT_TRUE(session);

    // From here on, the code behind the device, settings, monitor and session must stay mapped
    // without the loader's help. The expectations below call into each of the four.
    library.reset();

    EXPECT_EQ(devices[0]->GetID(), "cam");
    EXPECT_EQ(settings[0]->GetDisplayName(), displayName);
    EXPECT_EQ(monitor->availableDevices(Koros::CaptureType::CAPTURE_VIDEO).size(), 1U);
    EXPECT_EQ(session->GetSystemSettings().GetName(), Koros::SystemSettings().GetName());
    // Destroyed explicitly so that the session's destructor also runs without the loader. The
    // remaining handles and the registry's factories follow at the end of the scope.
    session.reset();
}

} // namespace
