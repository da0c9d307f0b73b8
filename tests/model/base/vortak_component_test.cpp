// Generated-component base: identity and properties, message deferral, parameters, the
// multi-threading domain properties and the links to the tree, the engine and the scheduler.

#include "framework/component/scheduler_interface.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/typed_event_source.h"
#include "framework/util/ca_interface.h"
#include "model/base/rebo_trace_stub.h"
#include "model/base/vortak_component.h"
#include "tests/debug/rebo/rebo_test_support.h"
#include "tests/framework/component/component_test_support.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using comptest::CapturedStreams;

namespace {

// One message as a listener received it. The equality operator lets whole vectors be compared,
// which checks text, severity and order at once.
struct Heard {
    std::string text;
    int severity;
    bool operator==(const Heard& other) const { return text == other.text && severity == other.severity; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Heard.
// It makes a failed comparison print readable entries instead of raw bytes.
void PrintTo(const Heard& heard, std::ostream* out) {
    *out << "{\"" << heard.text << "\", " << heard.severity << "}";
}

// The simulation host's side of "$control".
class Controller {
public:
    // The binding holds this object's address, so a Controller must stay where it was built while
    // its port is in use.
    Controller() { port.message.addBehaviour(vk::BehaviourBinding(this, &Controller::onMessage)); }
    // Attaching by itself delivers nothing. Messages already queued come with the component's next
    // flush.
    void attach(vk::ComponentBase* top) { port.connect(top->findPort("$control")); }
    void onMessage(const std::string& text, int severity) { heard.push_back({text, severity}); }

    vk::VKControlProtocol port;
    std::vector<Heard> heard;
};

// What the code generator would produce, reduced to what the tests look at.
class VortakTestComponent : public VortakComponent {
public:
    // Domain configuration runs during construction, when no listener can be attached yet. Its
    // errors are therefore queued like other early messages and are heard once deferral ends.
    VortakTestComponent(const char* name, const vk::Params& params = vk::Params(), const PropertyEntry* table = nullptr,
              vk::SimulationContext* context = nullptr)
        : VortakComponent(name, context, params, table) {
        MTDomainConfig domains;
        configureMTDomains(domains);
        mtConfig = domains;
        // This is the way a parent reaches the component: the parent calls through the child's
        // "$control" port and the call ends in populate().
        controlPort.populateREBOMap.addBehaviour(vk::BehaviourBinding(this, &VortakTestComponent::populate));
    }
    void populate(vk::CAInterfaceMap& map, const std::string& prefix) {
        // Records the prefix before handing on to the base, so a test can see whether the binding
        // was called and with what.
        prefixes.push_back(prefix);
        populateREBOMap(map, prefix);
    }

    using VortakComponent::namePrefix;
    using VortakComponent::reboPort;
    MTDomainConfig mtConfig;
    std::vector<std::string> prefixes;
};

TEST(VortakComponent, NamesPathsAndPrefixes) {
    struct Case {
        const char* given;
        const char* name;
        const char* path;
        const char* prefix;
        const char* relative;
    };
    // The colon separates the instance name from the parent's path and becomes a dot in the full
    // path. The relative path drops the top level, so "top.bus:dec" gives "bus.dec", but a lone
    // "top" keeps its name.
    for (const Case& c :
         {Case{"top:cpu", "cpu", "top.cpu", "cpu.", "cpu"}, Case{"top", "top", "top", "top.", "top"},
          Case{"top.bus:dec", "dec", "top.bus.dec", "dec.", "bus.dec"}}) {
        VortakTestComponent component(c.given);
        EXPECT_EQ(component.getName(), c.name);
        EXPECT_EQ(component.getHierarchicalName(), c.path);
        EXPECT_EQ(component.namePrefix, c.prefix);
        EXPECT_EQ(component.getRelativePath(), c.relative);
    }
    // The split is at the last colon, and a path without one is returned whole.
    EXPECT_EQ(VortakComponent::instanceNameFromPath("a:b:c"), "c");
    EXPECT_EQ(VortakComponent::instanceNameFromPath("abc"), "abc");
}

TEST(VortakComponent, PropertyTable) {
    // The zero byte in the middle needs an explicit length: 3 keeps all of 'a', '\0', 'b'. A
    // length of 0 in the table means an ordinary C string that ends at its terminator.
    static const char binary[] = {'a', '\0', 'b'};
    const VortakComponent::PropertyEntry table[] = {
        {"component_name", "OrGate", 0},
        {"description", binary, sizeof binary},
        {"hidden", "0", 0},
        {"hidden", "1", 0}, // a later entry replaces an earlier one
        {"null_value", nullptr, 5},
        {nullptr, nullptr, 0},
        {"after_end", "x", 0},
    };
    // Reading stops at the entry with a null name, so "after_end" is not taken. A null value gives
    // an empty string even where its length says 5.
    VortakTestComponent component("top:gate", vk::Params(), table);
    EXPECT_EQ(component.getProperties(),
              (VortakComponent::PropertyMap{{"component_name", "OrGate"},
                                            {"description", std::string(binary, 3)},
                                            {"hidden", "1"},
                                            {"null_value", ""}}));
    // A null table is allowed and leaves the properties empty.
    VortakTestComponent bare("top:bare");
    EXPECT_TRUE(bare.getProperties().empty());
}

// Messages wait until init; a listener then hears them in order and nothing is printed.
TEST(VortakComponent, DeferredMessagesReachTheListenerAtInit) {
    VortakTestComponent component("top:cpu");
    Controller controller;
    // Attached before deferral ends, so the messages have a listener when they are flushed.
    controller.attach(&component);
    CapturedStreams captured;
    // message() formats its arguments as printf does and takes the severity first; queueMessage()
    // takes finished text and the severity last.
    component.message(0, "first %d", 1);
    component.queueMessage("second", 1);
    EXPECT_TRUE(controller.heard.empty());
    EXPECT_EQ(component.queuedMessages().size(), 2u);
    // Sends the queue in the order it was filled. From here on a message reaches an attached
    // listener at once.
    component.endMessageDeferral();
    component.message(-1, "%s", "third");
    component.queueMessage("fatal with a listener", -2); // the listener decides
    // Severity -2 ends the process when nobody listens or while messages are deferred. Here
    // neither holds, so it arrives like the others and the test goes on.
    EXPECT_EQ(
        controller.heard,
        (std::vector<Heard>{{"first 1", 0}, {"second", 1}, {"third", -1}, {"fatal with a listener", -2}}));
    EXPECT_TRUE(component.queuedMessages().empty());
    EXPECT_EQ(captured.out(), "");
}

// Nobody listening at init: the deferred messages are printed with their prefixes, not dropped.
TEST(VortakComponent, UnheardMessagesArePrinted) {
    // Held by pointer so that destruction can be watched separately below.
    auto component = std::make_unique<VortakTestComponent>("top:cpu");
    component->queueMessage("built", 1);
    // Severity 7 has no prefix of its own, so the text is printed bare, while severity 1 gets
    // "INFO: ".
    component->queueMessage("odd", 7);
    {
        CapturedStreams captured;
        component->endMessageDeferral();
        EXPECT_EQ(captured.out(), "INFO: built\nodd\n");
    }
    CapturedStreams captured;
    // Destruction prints what is still queued. The flush above emptied the queue, so nothing may
    // be printed twice.
    component.reset();
    EXPECT_EQ(captured.out(), "");
}

TEST(VortakComponent, AfterInitUnheardMessagesWaitForTheNextFlush) {
    CapturedStreams captured;
    VortakTestComponent component("top:cpu");
    component.endMessageDeferral();
    // Once deferral is over, a message nobody hears is neither printed nor dropped. It stays
    // queued, unlike at the end of deferral, where unheard messages are printed.
    component.queueMessage("waiting", 0);
    EXPECT_EQ(component.queuedMessages().size(), 1u);
    // A listener that turns up later hears it with the next message.
    Controller controller;
    controller.attach(&component);
    component.queueMessage("next", 2);
    // The new message joins the end of the queue before it is sent, so the older one is heard
    // first.
    EXPECT_EQ(controller.heard, (std::vector<Heard>{{"waiting", 0}, {"next", 2}}));
    EXPECT_EQ(captured.out(), "");
}

TEST(VortakComponent, PrintingFlushPrintsEvenWhatWasHeard) {
    VortakTestComponent component("top:cpu");
    Controller controller;
    controller.attach(&component);
    component.queueMessage("queued", 2);
    component.flushMessages(false); // still deferred: nothing
    EXPECT_TRUE(controller.heard.empty());
    CapturedStreams captured;
    // With true the flush goes ahead despite the deferral, and it prints in addition to sending:
    // the listener hears the message and the output has it too.
    component.flushMessages(true);
    EXPECT_EQ(controller.heard, (std::vector<Heard>{{"queued", 2}}));
    EXPECT_EQ(captured.out(), "DEBUG: queued\n");
}

TEST(VortakComponent, QueuedMessagesAreSaidAtDestruction) {
    // The capture is opened outside the inner block so that it still runs while the component is
    // destroyed.
    CapturedStreams captured;
    {
        VortakTestComponent component("top:cpu");
        // Deferral is never ended here, which leaves the destructor as the last chance to say the
        // message. Severity -1 is printed as "ERROR: ".
        component.queueMessage("never initialised", -1);
    }
    EXPECT_EQ(captured.out(), "ERROR: never initialised\n");
}

TEST(VortakComponentDeathTest, FatalMessageBeforeInitPrintsTheQueueAndAborts) {
    // EXPECT_DEATH runs the block in a child process and matches its standard error, while the
    // component prints to standard output, so dup2 joins the two. The anchored pattern also fixes
    // the order: the queue comes first, the fatal text last.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            VortakTestComponent component("top:cpu");
            component.queueMessage("one", 0);
            component.queueMessage("two", 7);
            component.message(-2, "cannot go on: %s", "bad");
        },
        "^WARNING: one\ntwo\nFATAL ERROR: cannot go on: bad\n$");
    // Deferred with a listener: the queue is sent and printed, then the process ends.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            VortakTestComponent component("top:cpu");
            Controller controller;
            controller.attach(&component);
            component.queueMessage("early", 1);
            component.queueMessage("now", -2);
        },
        "^INFO: early\nFATAL ERROR: now\n$");
}

TEST(VortakComponent, DefaultCheckpointHookReportsAnError) {
    VortakTestComponent component("top:cpu");
    Controller controller;
    controller.attach(&component);
    // Ended first so that the error goes straight to the listener instead of waiting in the queue.
    component.endMessageDeferral();
    cp::Serializable& serializable = component;
    // The default hook just reports, which is why the null second argument does no harm here. The
    // report names the instance, "cpu", and not the path.
    serializable.serialize("root", nullptr);
    EXPECT_EQ(controller.heard,
              (std::vector<Heard>{
                  {"cpu : component needs serialization, but it hasn't been implemented yet!\n", -1}}));
}

TEST(VortakComponent, ParameterReads) {
    vk::Params params;
    params["hex"].set("0x10");
    params["true"].set("TRUE");
    params["negative"].set("-5");
    params["empty"].set("");
    params["junk"].set("junk");
    params["false"].set("FALSE");
    params["no"].set("no");
    params["name"].set("core");
    VortakTestComponent component("top:cpu", params);

    struct IntCase {
        const char* name;
        int64_t def, min, max, expected;
    };
    // A value read is clamped to the range: 0x10 is 16, so [0, 8] gives 8 and [20, 30] gives 20.
    // With min above max, as in [8, 0], no clamping takes place and 16 comes back. The default is
    // returned unclamped, so "absent" gives -7 although the minimum is 0. An empty value counts as
    // absent, but unreadable text counts as 0.
    const IntCase ints[] = {
        {"hex", 3, 0, 8, 8},   {"hex", 3, 8, 0, 16},         {"hex", 3, 20, 30, 20},
        {"true", 3, 0, 8, 1},  {"negative", 3, -10, 10, -5}, {"negative", 3, 0, 10, 0},
        {"empty", 3, 0, 8, 3}, {"absent", -7, 0, 8, -7},     {"junk", 3, 0, 8, 0},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(component.getParameterInt(c.name, c.def, c.min, c.max), c.expected)
            << c.name << " [" << c.min << ", " << c.max << "]";

    EXPECT_FALSE(component.getParameterBool("false", true));
    EXPECT_FALSE(component.getParameterBool("no", true)); // the shared boolean vocabulary
    // Unlike the integer read, an empty value does not fall back to the default: it reads as
    // false.
    EXPECT_FALSE(component.getParameterBool("empty", true));
    EXPECT_TRUE(component.getParameterBool("true", false));
    // Text outside the boolean vocabulary reads as true, again whatever the default.
    EXPECT_TRUE(component.getParameterBool("junk", false));
    EXPECT_TRUE(component.getParameterBool("absent", true));

    EXPECT_EQ(component.getParameterString("name", "x"), "core");
    EXPECT_EQ(component.getParameterString("absent", "x"), "x");

    bool value = true;
    // The result tells whether the parameter exists, and the value goes into the reference.
    // "false" is found, so the call returns true and sets value to false.
    EXPECT_TRUE(VortakComponent::getParameterBoolByName(params, "false", value));
    EXPECT_FALSE(value);
    // A missing parameter leaves the reference untouched, so a caller can put its default there
    // beforehand.
    EXPECT_FALSE(VortakComponent::getParameterBoolByName(params, "absent", value));
    EXPECT_FALSE(value);
}

// ---- multi-threading domain properties ----

class MTDomains : public ::testing::Test {
protected:
    // Builds a component with the two properties (null: absent) and the parameters, with a listener
    // attached at init.
    void build(const char* toolConfig, const char* domains) {
        // The table lives only until this method returns. The tests rely on what the constructor
        // worked out from it.
        std::vector<VortakComponent::PropertyEntry> table;
        if (domains) table.push_back({"mtdomains", domains, 0});
        if (toolConfig) table.push_back({"mtdomains_tool_config", toolConfig, 0});
        // The null entry ends the table; without it the component would read past the vector.
        table.push_back({nullptr, nullptr, 0});
        component = std::make_unique<VortakTestComponent>("top:cpu", params, table.data());
        // The listener has to be attached between construction and the end of deferral: the errors
        // are queued by the constructor, and unheard they would be printed instead of landing in
        // heard.
        controller.attach(component.get());
        component->endMessageDeferral();
    }

    // Fill this before build(), because parameters are substituted while the component is
    // constructed.
    vk::Params params;
    Controller controller;
    // Declared last, so the component is destroyed first, while the controller it is connected to
    // still exists.
    std::unique_ptr<VortakTestComponent> component;
};

TEST_F(MTDomains, ToolConfigIsSubstitutedAndParsed) {
    params["n"].set("4");
    // Commas and brackets split the tools, and nested brackets stay part of an argument, so other
    // gets the single argument "b(c)".
    build("tool(a, $n), other(b(c))", "d0(x), d$n(y)");
    const auto& config = component->mtConfig;
    EXPECT_FALSE(config.failed);
    EXPECT_FALSE(component->mtdomainsHaveFailed());
    EXPECT_EQ(config.toolConfigText, "tool(a, $n), other(b(c))");
    EXPECT_EQ(config.toolConfig, "tool(a, 4), other(b(c))");
    ASSERT_EQ(config.tools.size(), 2u);
    EXPECT_EQ(config.tools[0].name, "tool");
    EXPECT_EQ(config.tools[0].position, 0);
    ASSERT_EQ(config.tools[0].arguments.size(), 2u);
    EXPECT_EQ(config.tools[0].arguments[1].text, "4");
    // Positions count in the text after substitution. In "tool(a, 4), other(b(c))" the 4 is at 8
    // and other at 12; in the original text other would be at 13, since "$n" is one character
    // longer than "4".
    EXPECT_EQ(config.tools[0].arguments[1].position, 8);
    EXPECT_EQ(config.tools[1].name, "other");
    EXPECT_EQ(config.tools[1].position, 12);
    ASSERT_EQ(config.tools[1].arguments.size(), 1u);
    EXPECT_EQ(config.tools[1].arguments[0].text, "b(c)");
    EXPECT_TRUE(controller.heard.empty());
}

TEST_F(MTDomains, UndefinedParametersInTheToolConfig) {
    // All undefined parameters are gathered into one message with a marker line for each. The
    // caret stands under the first letter of the name, after the dollar sign: the m of missing is
    // at index 6, plus 4 for the indent, which makes 10 spaces.
    build("tool($missing, $gone)", nullptr);
    EXPECT_TRUE(component->mtConfig.failed);
    EXPECT_TRUE(component->mtdomainsHaveFailed());
    EXPECT_EQ(controller.heard, (std::vector<Heard>{{"top.cpu: Couldn't substitute parameters into "
                                                     "mtdomains_tool_config:-\n"
                                                     "    tool($missing, $gone)\n"
                                                     "          ^--- HERE\n"
                                                     "                    ^--- HERE\n",
                                                     -1}}));
}

TEST_F(MTDomains, UnparsableProperties) {
    // The substituted bracket makes "tool($n" into "tool((", so the report has to show both the
    // original and the text that was really parsed.
    params["n"].set("(");
    build("tool($n", "d0(");
    // Both properties are broken, yet one message covers them.
    ASSERT_EQ(controller.heard.size(), 1u);
    const std::string& report = controller.heard[0].text;
    EXPECT_EQ(controller.heard[0].severity, -1);
    // rfind with position 0 can match only at the start, so this checks a prefix. The parser's own
    // explanation after it is left open.
    EXPECT_EQ(report.rfind("top.cpu: Couldn't parse the mtdomains_tools_config property:-\n"
                           "    tool($n\n"
                           "which after substituting parameters is:-\n"
                           "    tool((\n",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("Having difficulty parsing the mtdomains property:-\n    d0(\n"), std::string::npos)
        << report;
    EXPECT_TRUE(component->mtdomainsHaveFailed());
}

TEST_F(MTDomains, DomainNamesMustSubstitute) {
    // Two undefined parameters in one domain name are marked separately: x, y and z are at 9, 11
    // and 19, each shifted by the indent of 4.
    build(nullptr, "ok(a), d$x$y(b), e$z(c)");
    EXPECT_EQ(
        controller.heard,
        (std::vector<Heard>{{"top.cpu: Substituting parameters into domain names in the mtdomain property "
                             "failed:-\n"
                             "    ok(a), d$x$y(b), e$z(c)\n"
                             "             ^--- HERE\n"
                             "               ^--- HERE\n"
                             "                       ^--- HERE\n",
                             -1}}));
    // Without the tool property there is nothing to parse, so the list stays empty even though the
    // domains failed.
    EXPECT_TRUE(component->mtConfig.tools.empty());
}

// ---- the tree, the engine and the scheduler ----

TEST(VortakComponent, ChildrenAreReachedThroughTheControlProtocol) {
    VortakTestComponent top("top");
    auto* cpu = new VortakTestComponent("top:cpu");
    auto* core = new VortakTestComponent("top.cpu:core");
    // The parents take the children over: the test deletes neither while they are in the tree.
    top.addChild(cpu);
    cpu->addChild(core);
    Controller controller;
    controller.attach(&top);
    // Deferral belongs to the single component. The core's message climbs through cpu and top to
    // the listener although those two are still deferring.
    core->endMessageDeferral();
    core->queueMessage("from the core", 1);
    EXPECT_EQ(controller.heard, (std::vector<Heard>{{"from the core", 1}}));

    // Each level hands its own name down, whatever prefix it was given.
    vk::CAInterfaceMap map;
    // The argument "top." does not reach the core, which gets "cpu." from its direct parent.
    cpu->populateSubComponentREBOMap(map, "top.");
    EXPECT_TRUE(cpu->prefixes.empty()); // the cpu's own "$control" binding is not called back
    EXPECT_EQ(core->prefixes, (std::vector<std::string>{"cpu."}));

    cpu->removeChild(core);
    // Removal gives the core back to the caller, so it needs an owner again.
    std::unique_ptr<VortakTestComponent> orphan(core);
    core->populateSubComponentREBOMap(map, "x.");
    // Neither call has a child left to visit, so the core's list still holds just the earlier
    // entry.
    cpu->populateSubComponentREBOMap(map, "y.");
    EXPECT_EQ(core->prefixes, (std::vector<std::string>{"cpu."}));
}

// Its address is all the test needs: it shows which registry a lookup returned.
class GlobalRegistry : public ruravi::CAInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

class Engine : public vk::ComponentWithPorts {
public:
    Engine() : ComponentWithPorts("engine") {
        simExec.getGlobalInterface.addBehaviour(vk::BehaviourBinding(this, &Engine::global));
        // The component finds the engine's side by this port name, so publishing it is what makes
        // the engine usable for the lookup.
        publishPeerPort("simExec", &simExec);
    }
    ruravi::CAInterface* global() { return &registry; }

    vk::SimExecutionControlProtocolVortak simExec;
    GlobalRegistry registry;
};

TEST(VortakComponent, GlobalInterfaceComesFromTheEngine) {
    vltest::FakeSimulationContext context;
    VortakTestComponent withoutEngine("top", vk::Params(), nullptr, &context);
    // Having a context is not enough: while it has no engine, the result is null.
    EXPECT_EQ(withoutEngine.getGlobalInterface(), nullptr);

    Engine engine;
    context.setSimulationEngine(&engine);
    VortakTestComponent component("top", vk::Params(), nullptr, &context);
    EXPECT_EQ(component.getGlobalInterface(), &engine.registry);

    vk::ComponentWithPorts silent("silent");
    // This engine publishes no "simExec" port. The same component now gets null, which also shows
    // that the earlier registry was not kept.
    context.setSimulationEngine(&silent);
    // Keeps whatever the failed lookup may print out of the test output; the text is not checked.
    CapturedStreams captured;
    EXPECT_EQ(component.getGlobalInterface(), nullptr);
}

TEST(VortakComponent, SchedulerIsLookedUpOnDemand) {
    vltest::FakeScheduler fake;
    vltest::FakeSimulationContext context;
    VortakTestComponent component("top", vk::Params(), nullptr, &context);
    // A failed lookup is not remembered, so the next call can still find a scheduler that was set
    // later.
    EXPECT_EQ(component.ensureScheduler(), nullptr);
    context.setScheduler(&fake);
    EXPECT_EQ(component.ensureScheduler(), &fake);
    context.setScheduler(nullptr);
    // Because the pointer is kept, the scheduler must outlive the component's use of it, even
    // after the context has let go of it.
    EXPECT_EQ(component.ensureScheduler(), &fake); // kept once found
    EXPECT_EQ(component.getScheduler(), nullptr);  // asked again
    VortakTestComponent contextless("top");
    // A component without a context gets null here; it does not throw.
    EXPECT_EQ(contextless.getScheduler(), nullptr);
}

// The debug interface's side of the debug-protocol port.
class DebugSide {
public:
    DebugSide() {
        port.simShutdown.addBehaviour(vk::BehaviourBinding(this, &DebugSide::shutdown));
        port.reboRefresh.addBehaviour(vk::BehaviourBinding(this, &DebugSide::refresh));
    }
    void shutdown() { ++shutdowns; }
    void refresh(uint32_t number) { refreshes.push_back(number); }

    vk::REBOProtocol port;
    int shutdowns = 0;
    std::vector<uint32_t> refreshes;
};

TEST(VortakComponent, DebugProtocolNotifications) {
    VortakTestComponent component("top");
    CapturedStreams captured;
    component.simShutdown(); // nobody bound: nothing
    // The result is 1 when nobody took the refresh and 0 once a bound listener got it.
    EXPECT_EQ(component.reboRefresh(3), 1u);
    DebugSide debug;
    debug.port.connect(&component.reboPort);
    component.simShutdown();
    EXPECT_EQ(component.reboRefresh(4), 0u);
    EXPECT_EQ(debug.shutdowns, 1);
    // The refresh with 3 was sent before the connection and is not delivered late.
    EXPECT_EQ(debug.refreshes, (std::vector<uint32_t>{4}));
    EXPECT_EQ(captured.err(), "");
}

TEST(VortakComponent, NumberPropertiesAreReadWithBasePrefixes) {
    const VortakComponent::PropertyEntry table[] = {
        {"executes_software", "1", 0},      {"hex", "0x20", 0},    {"text", "abc", 0},
        {"huge", "0x1ffffffffffffffff", 0}, {nullptr, nullptr, 0},
    };
    VortakTestComponent component("top", vk::Params(), table);
    // Values are read with their base prefix, so "0x20" is 32, and an absent property gives 0
    // without an error.
    EXPECT_EQ(component.setTolviNumberProperty("executes_software", "executesSoftware"), 1u);
    EXPECT_EQ(component.setTolviNumberProperty("hex", "hex"), 32u);
    EXPECT_EQ(component.setTolviNumberProperty("absent", "absent"), 0u);
    // Text that is no number throws instead of giving 0, which keeps it apart from an absent
    // property.
    EXPECT_THROW(component.setTolviNumberProperty("text", "text"), std::invalid_argument);
    // A 1 followed by sixteen f digits needs 65 bits, one more than a 64-bit number has.
    EXPECT_THROW(component.setTolviNumberProperty("huge", "huge"), std::out_of_range);
    component.setTolviStringProperty("text", "description"); // no debug-protocol instance yet: nothing
}

} // namespace

// ---- the debug interface ----

class WithDebugInterface : public VortakTestComponent {
public:
    WithDebugInterface() : VortakTestComponent("top:dbg") {
        // Created in the body because it needs getName(), which is available once the base is
        // constructed.
        stub = std::make_unique<fs::REBOTraceStub>(getName(), nullptr);
        // The base gets a plain pointer; the stub itself belongs to this class.
        debugInterface = stub.get();
    }
    std::unique_ptr<fs::REBOTraceStub> stub;
};

TEST(VortakComponent, LinksToTheDebugInterface) {
    VortakTestComponent bare("top:bare");
    EXPECT_EQ(bare.getREBO(), nullptr);
    auto* unowned = new vk::EventSource<>("unowned", "nobody takes it");
    bare.addTraceSource(unowned); // no debug interface: nothing
    // With no debug interface nobody took the source, so the caller still owns it and has to
    // delete it.
    delete unowned;
    bare.signalBreakpointHit(3);

    WithDebugInterface component;
    ruravi::REBO* rebo = component.getREBO();
    ASSERT_NE(rebo, nullptr);
    // The interface is also reachable by name and must be the same object in both ways.
    EXPECT_EQ(rebo, component.stub->ObtainInterface("ruravi.SREBO2", 0, nullptr));
    // Seen as CAInterface, the two pointers differ, so the stub and its debug interface may not be
    // swapped just because both convert to that type.
    EXPECT_NE(static_cast<ruravi::CAInterface*>(rebo),
              static_cast<ruravi::CAInterface*>(component.stub.get()));

    component.addTraceSource(new vk::EventSource<>("ticks", "counted")); // the trace owns it from now
    EXPECT_NE(component.stub->trace().getTraceSource("ticks"), nullptr);

    rebotest::RecordingCallback debugger;
    // Callbacks are delivered by kind, and the debugger asks for mode changes alone.
    const auto enable = rebotest::enableFor({ruravi::REBO_CB_ModeChange});
    ASSERT_EQ(component.stub->REBOXfaceAddCallback(&debugger, enable.data()), 0u);
    component.signalBreakpointHit(7);
    // The last number is the breakpoint passed to signalBreakpointHit().
    EXPECT_EQ(debugger.log, (std::vector<std::string>{"mode 2 7"}));
    // The debugger is destroyed before the component, as it was declared later, so it has to be
    // removed while it still exists.
    component.stub->REBOXfaceRemoveCallback(&debugger);
}

TEST(REBOTraceStub, TargetTextsAreCut) {
    fs::REBOTraceStub stub("top.divider", nullptr);
    stub.setTargetName("ClockDivider");
    // The text is cut to 1023 characters and stays terminated, as the comparison through
    // std::string below needs.
    stub.setTargetVersion(std::string(2000, 'v').c_str());
    ruravi::REBOTargetFeatures_t features;
    ASSERT_EQ(stub.REBOXfaceGetFeatures(&features), 0u);
    EXPECT_STREQ(features.targetName, "ClockDivider");
    EXPECT_EQ(std::string(features.targetVersion), std::string(1023, 'v'));
    EXPECT_NE(stub.ObtainInterface("vk.ComponentTrace", 0, nullptr), nullptr);
}
