#include <Core/Interfaces/Property.h>
#include <Core/MethodIsNotApplicable.h>
#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/CaptureRegistry.h>
#include <PixFmt.h>
#include <Proc/DataVideoFF.h>

#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <functional>
#include <typeinfo>
#include <vector>

namespace {

// What the library throws or makes has the very type information this program names (the dynamic linker
// binds both to one copy): a catch or a cast in another module then matches it. A class left hidden in
// libpellix keeps a copy of its own there, at another address.
struct MadeByTheLibrary {
    const char* label;
    std::function<const std::type_info&()> dynamicType;
    const std::type_info* named;
};

const std::type_info& TypeOfRaised(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const std::exception& error) {
        return typeid(error);
    }
    return typeid(void);
}

// The type information the library recorded for `type`'s direct base of the same name as `base`, which
// a cast from that base follows.
const std::type_info& RecordedBase(const std::type_info& type, const std::type_info& base)
{
    if (const auto* const single = dynamic_cast<const abi::__si_class_type_info*>(&type)) {
        return std::strcmp(single->__base_type->name(), base.name()) == 0 ? *single->__base_type : typeid(void);
    }
    if (const auto* const classType = dynamic_cast<const abi::__vmi_class_type_info*>(&type)) {
        for (unsigned int i = 0; i < classType->__base_count; ++i) {
            const std::type_info& recorded = *classType->__base_info[i].__base_type;
            if (std::strcmp(recorded.name(), base.name()) == 0) {
                return recorded;
            }
        }
    }
    return typeid(void);
}

class TypeIdentityTest : public testing::TestWithParam<MadeByTheLibrary> {};

TEST_P(TypeIdentityTest, IsTheTypeInformationThisProgramNames)
{
    const std::type_info& dynamicType = GetParam().dynamicType();
    EXPECT_EQ(&dynamicType, GetParam().named) << dynamicType.name() << " has a copy of its own in the library";
}

std::vector<MadeByTheLibrary> MadeByTheLibraryCases()
{
    using namespace Pellix;
    return {
        {"PropertyRefusal",
         []() -> const std::type_info& { return TypeOfRaised([] { (void)Core::Property("n")["missing"]; }); },
         &typeid(boost::wrapexcept<Core::MethodIsNotApplicable>)},
        {"BackEndLoadError",
         []() -> const std::type_info& {
             return TypeOfRaised([] { const Koros::BackEndLibrary library("/nonexistent/libKorosAVF.so"); });
         },
         &typeid(Koros::BackEndLoadError)},
        {"VideoFrameInterface",
         []() -> const std::type_info& {
             const SP<Proc::IDataVideo> made = Proc::DataVideoFF::Create(PIX_FMT_BGRA, {2, 2, 1, 1});
             const Proc::IDataVideo& frame = *made;
             return RecordedBase(typeid(frame), typeid(Proc::IDataVideo));
         },
         &typeid(Proc::IDataVideo)},
        {"RegistryInterface",
         []() -> const std::type_info& {
             const Koros::CaptureRegistry registry;
             return RecordedBase(typeid(registry), typeid(Koros::ICaptureRegistry));
         },
         &typeid(Koros::ICaptureRegistry)},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeIdentityTest, testing::ValuesIn(MadeByTheLibraryCases()),
                         [](const testing::TestParamInfo<MadeByTheLibrary>& info) { return info.param.label; });

} // namespace
