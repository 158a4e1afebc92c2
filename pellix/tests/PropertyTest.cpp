/*
 * Checks the property tree: which value type a constructor or assignment selects, how children are
 * replaced, appended, found and copied, and how unsuitable calls are refused. A table of refused
 * calls runs through one shared test that requires the exception to carry the node's name and
 * type, the method, the call stack and the place of the throw. Separate tests cover what the table
 * leaves out, such as the node staying unchanged and the name of a missing child.
 */
#include <Core/Interfaces/Property.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Pellix::PropertyTypes;
using Pellix::Core::MethodIsNotApplicable;
using Pellix::Core::Property;
using Pellix::Core::PropertyException;
using Pellix::Core::Ratio;

TEST(PropertyTest, ConstructorsChooseTheValueType)
{
    // Without arguments the property has no type and also refuses children, as SetChildOnNone in
    // the table shows; a name alone makes it a node.
    EXPECT_EQ(Property().GetType(), Pellix::PROPERTY_NONE);
    EXPECT_EQ(Property("node").GetType(), Pellix::PROPERTY_NODE);
    EXPECT_EQ(Property("i", 5).GetInt64(), 5); // int reaches the integer constructor, not bool or double
    // 2^40 does not fit 32 bits, so a narrowing on the way in or out would show here.
    EXPECT_EQ(Property("l", 1LL << 40).GetInt64(), 1LL << 40);
    EXPECT_EQ(Property("d", 2.5).GetDouble(), 2.5);
    EXPECT_EQ(Property("s", "text").GetString(), "text"); // a literal does not turn into bool
    EXPECT_EQ(Property("s", std::string("more")).GetString(), "more");
    EXPECT_EQ(Property("b", true).GetBool(), true);
    EXPECT_EQ(Property("r", Ratio{30000, 1001}).GetRatio(), (Ratio{30000, 1001}));
    EXPECT_EQ(Property("r", Ratio{}).GetName(), "r");
}

TEST(PropertyTest, SetChildReplacesExistingChildAndAppendsNewOne)
{
    Property node("codec");
    node.SetChildT<long long>("rate", 44100);
    node.SetChildT<long long>("bits", 16);
    // The returned reference is to the child inside the node. Replacing keeps the position, so
    // "rate" stays at index 0 ahead of "bits".
    Property& replaced = node.SetChildT<long long>("rate", 48000);

    ASSERT_EQ(node.Children().size(), 2U);
    EXPECT_EQ(&replaced, &node.Children()[0]);
    EXPECT_EQ(node["rate"].GetInt64(), 48000);
    EXPECT_EQ(node.Children()[1].GetName(), "bits");

    // A replacement may change the value type of a value child.
    node.SetChildT<double>("rate", 47999.5);
    EXPECT_EQ(node["rate"].GetType(), Pellix::PROPERTY_DOUBLE);
    EXPECT_EQ(node.Children().size(), 2U);
}

TEST(PropertyTest, CreateChildAlwaysAppends)
{
    Property node("codec");
    node.CreateChildT<long long>("rate", 1);
    Property& second = node.CreateChildT<long long>("rate", 2);

    ASSERT_EQ(node.Children().size(), 2U);
    EXPECT_EQ(&second, &node.Children().back());
    EXPECT_EQ(second.GetInt64(), 2);
    EXPECT_EQ(node["rate"].GetInt64(), 1); // lookup finds the first
    EXPECT_EQ(node.FindChild("rate"), node.Children().begin());
    // FindChild reports a missing name with the end iterator, whereas operator[] throws.
    EXPECT_EQ(node.FindChild("none"), node.Children().end());
}

TEST(PropertyTest, CopiesAreDeep)
{
    Property node("root");
    node.CreateChildT<std::string>("name", "a");
    Property copy(node);
    // Changes only the copy; if the two shared their children, the original would now read "b" as
    // well.
    copy.SetChildT<std::string>("name", "b");
    EXPECT_EQ(node["name"].GetString(), "a");
    // Both roots have the same name and type, so the comparison has to descend into the children
    // to find the difference.
    EXPECT_NE(copy, node);
}

// One refused call: node is the state it starts from, call is the operation that must throw, and
// method is the name the exception has to report.
struct Refusal {
    // Becomes part of the test name, so GoogleTest requires it to be unique and made of letters,
    // digits and underscores.
    const char* label;
    Property node;
    const char* method;
    std::function<void(Property&)> call;
};

class PropertyRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(PropertyRefusalTest, RaisesMethodIsNotApplicableNamingTheNode)
{
    // A copy, because GetParam returns a const reference and the call needs a node it may modify.
    Refusal refusal = GetParam();
    // Caught by hand, since the checks need the exception object itself. An exception of another
    // type leaves the handler untouched and is reported by GoogleTest as a failure.
    try {
        refusal.call(refusal.node);
        FAIL() << "no exception";
    } catch (const MethodIsNotApplicable& error) {
        // get_error_info returns a null pointer when the tag was not attached, so the pointers are
        // asserted before they are dereferenced.
        const auto* name = boost::get_error_info<PropertyException::TagPropertyName>(error);
        const auto* type = boost::get_error_info<PropertyException::TagPropertyType>(error);
        const auto* method = boost::get_error_info<PropertyException::TagMethodName>(error);
        const auto* stack = boost::get_error_info<Pellix::CallStackInfo>(error);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(type, nullptr);
        ASSERT_NE(method, nullptr);
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(*name, refusal.node.GetName());
        EXPECT_EQ(*type, refusal.node.GetType());
        EXPECT_EQ(*method, refusal.method);
        EXPECT_FALSE(stack->empty());
        // These three are attached by BOOST_THROW_EXCEPTION; a plain throw would lack them.
        EXPECT_NE(boost::get_error_info<boost::throw_function>(error), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_file>(error), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(error), nullptr);

        const std::string text = boost::diagnostic_information(error);
        EXPECT_NE(text.find("[Pellix::TagCallStack*] = "), std::string::npos) << text;
        // The type has to be printed as its number. The closing newline keeps a longer number that
        // begins with the same digits from matching.
        const std::string typeLine = "PropertyTypeTag*] = " + std::to_string(refusal.node.GetType()) + "\n";
        EXPECT_NE(text.find(typeLine), std::string::npos) << text;
    }
}

std::vector<Refusal> Refusals()
{
    // The child operations are shared between rows, so those rows differ only in the type of the
    // node.
    const auto setChild = [](Property& p) { p.SetChildT<long long>("child", 1); };
    const auto createChild = [](Property& p) { p.CreateChildT<long long>("child", 1); };
    // Most rows use the wrong type of node; the two missing-child rows use the right type but a
    // name that is absent. The getters do not convert either: the integer 30 is not readable as a
    // ratio, nor the integer 1 as a bool.
    return {
        {"SetChildOnInteger", Property("count", 3), "SetChildT", setChild},
        {"SetChildOnString", Property("label", "x"), "SetChildT", setChild},
        {"SetChildOnRatio", Property("fps", Ratio{30, 1}), "SetChildT", setChild},
        {"SetChildOnNone", Property(), "SetChildT", setChild},
        {"CreateChildOnDouble", Property("gain", 0.5), "CreateChildT", createChild},
        {"CreateChildOnBool", Property("flag", false), "CreateChildT", createChild},
        {"GetInt64OnString", Property("label", "x"), "GetInt64", [](Property& p) { (void)p.GetInt64(); }},
        {"GetRatioOnInteger", Property("fps", 30), "GetRatio", [](Property& p) { (void)p.GetRatio(); }},
        {"GetDoubleOnNode", Property("node"), "GetDouble", [](Property& p) { (void)p.GetDouble(); }},
        {"GetStringOnBool", Property("flag", true), "GetString", [](Property& p) { (void)p.GetString(); }},
        {"GetBoolOnInteger", Property("n", 1), "GetBool", [](Property& p) { (void)p.GetBool(); }},
        {"IndexOnValue", Property("n", 1), "operator[]", [](Property& p) { (void)p["x"]; }},
        {"IndexMissingChild", Property("node"), "operator[]", [](Property& p) { (void)p["x"]; }},
        {"ConstIndexMissingChild", Property("node"), "operator[]",
         [](Property& p) { (void)std::as_const(p)["x"]; }},
        {"AssignValueToNode", Property("node"), "operator=", [](Property& p) { p = 5; }},
    };
}

// Naming the cases by label makes a failure show the row's name instead of its index.
INSTANTIATE_TEST_SUITE_P(Cases, PropertyRefusalTest, testing::ValuesIn(Refusals()),
                         [](const testing::TestParamInfo<Refusal>& info) { return info.param.label; });

TEST(PropertyTest, HelperRefusalIsThrownFromTheHeaderAndLeavesNodeUnchanged)
{
    Property value("count", 7);
    try {
        value.SetChildT<long long>("child", 1);
        FAIL() << "no exception";
    } catch (const boost::exception& error) {
        // The recorded file has to be the header, which means that the throw sits in SetChildT
        // itself and not in a function it calls in another source file.
        const std::string file = *boost::get_error_info<boost::throw_file>(error);
        const std::string function = *boost::get_error_info<boost::throw_function>(error);
        EXPECT_NE(file.find("Core/Interfaces/Property.h"), std::string::npos) << file;
        EXPECT_NE(function.find("SetChildT"), std::string::npos) << function;
        EXPECT_GT(*boost::get_error_info<boost::throw_line>(error), 0);
        // The child's name is not part of a helper's refusal.
        EXPECT_EQ(boost::get_error_info<PropertyException::TagChildName>(error), nullptr);
    }
    // The refusal has to come before any change: the value is still 7 and no child was added.
    EXPECT_EQ(value.GetInt64(), 7);
    EXPECT_TRUE(value.Children().empty());
}

TEST(PropertyTest, MissingChildLookupNamesTheChild)
{
    // The node is const, so this goes through the const lookup, which cannot add the missing
    // child. The exception has to name "width" in addition to the node.
    const Property node("codec");
    try {
        (void)node["width"];
        FAIL() << "no exception";
    } catch (const MethodIsNotApplicable& error) {
        const auto* child = boost::get_error_info<PropertyException::TagChildName>(error);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(*child, "width");
    }
}

TEST(PropertyTest, ValueAssignmentKeepsTheName)
{
    Property p("rate", 1);
    // Assignment may change the value type, here from integer to ratio, then to string and back to
    // integer, while the name stays.
    p = Ratio{3, 2};
    EXPECT_EQ(p.GetName(), "rate");
    EXPECT_EQ(p.GetRatio(), (Ratio{3, 2}));
    // Without a suitable overload a literal would convert to bool, because the built-in pointer
    // conversion is preferred to constructing a std::string.
    p = "text";
    EXPECT_EQ(p.GetString(), "text");
    p = 9LL;
    EXPECT_EQ(p.GetInt64(), 9);
}

} // namespace
