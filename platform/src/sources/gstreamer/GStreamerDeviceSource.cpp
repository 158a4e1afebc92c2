/*
 * Keeps the list of capture devices in step with a GStreamer device monitor and creates the
 * capture runs that use them. startMonitor lists the devices already present on the calling
 * thread, then a monitor thread takes over and handles what arrives on the monitor's bus. Server
 * watches and waitUntilIdle post messages of their own on that bus, so server changes and idle
 * markers are handled in order with device changes. m_mutex guards the device, hidden view and
 * capture lists, m_idleMutex the ticket counters. Captures are called and notifications posted
 * with m_mutex released, because the receivers may call back into the source.
 */
#include "GStreamerDeviceSource.h"

#include "CapsFormatMapping.h"
#include "DeviceIdentity.h"
#include "GStreamerCaptureRun.h"
#include "GstRuntime.h"
#include "pulse/PulseSourceFormat.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Sources/DeviceSourceRegistry.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>

#include <algorithm>

namespace KorosPlatform {

namespace {

// The longest monitorLoop sleeps on a silent bus before it looks at m_stopping again.
constexpr GstClockTime MonitorPollInterval = 200 * GST_MSECOND;
// handleMessage does nothing with this message; its arrival alone ends the pop that monitorLoop is
// waiting in.
constexpr const char* WakeMessageName = "koros-wake";

// Of this file only, so that sorting it instantiates nothing the library exports.
struct RankedDevice {
    DeviceIdentity::Rank rank;
    NSRef<AVCaptureDevice> device;
};
constexpr const char* IdleMessageName = "koros-idle";
constexpr const char* ServerMessageName = "koros-server";

// The GStreamer providers that speak to a sound server, by their factory names.
struct ServerProvider {
    SoundServer server;
    const char* factory;
};
constexpr ServerProvider ServerProviders[] = {{SoundServer::PipeWire, "pipewiredeviceprovider"},
                                              {SoundServer::PulseAudio, "pulsedeviceprovider"}};

// Gives an empty string, not null, for a server outside the table, so the result can go straight
// into a factory lookup.
const char* ProviderOf(SoundServer server)
{
    for (const ServerProvider& entry : ServerProviders) {
        if (entry.server == server) {
            return entry.factory;
        }
    }
    return "";
}

// Captures get this same text whether the loss reaches them through deviceRemoved or they ask for
// it through serverLossOf.
std::string ServerLossReason(SoundServer server)
{
    return std::string("the ") + NameOf(server) + " server went away";
}

// The server whose provider listed the device (a provider parents the devices it adds).
std::optional<SoundServer> ServerOf(GstDevice* device)
{
    // gst_object_get_parent returns a new reference, which the handle adopts, or null for a device
    // that no provider holds.
    GstHandle<GstObject> parent = GstHandle<GstObject>::adopt(gst_object_get_parent(GST_OBJECT(device)));
    if (!parent || !GST_IS_DEVICE_PROVIDER(parent.get())) {
        return std::nullopt;
    }
    // The factory is borrowed, so it is not released here, and it may be null.
    GstDeviceProviderFactory* factory = gst_device_provider_get_factory(GST_DEVICE_PROVIDER(parent.get()));
    const char* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    for (const ServerProvider& entry : ServerProviders) {
        if (name && std::string(name) == entry.factory) {
            return entry.server;
        }
    }
    return std::nullopt;
}

// Gives one type at most. A device counts for a class string when it has every part of it, in
// whatever order, so "Audio/Video/Source" matches both checks and becomes one muxed device instead
// of two. The empty result makes makeDevice refuse the device, which is how outputs stay out of
// the list.
std::vector<CMMediaType> MediaTypesOf(GstDevice* device)
{
    const bool video = gst_device_has_classes(device, "Video/Source");
    const bool audio = gst_device_has_classes(device, "Audio/Source");
    if (video && audio) {
        return {kCMMediaType_Muxed};
    }
    if (video) {
        return {kCMMediaType_Video};
    }
    if (audio) {
        return {kCMMediaType_Audio};
    }
    return {};
}

// Registers during static initialization, but GStreamer is first touched when the registry calls
// the lambda. The lambda gives up ownership of the source it returns, and returns null when
// GStreamer cannot be initialized.
const DeviceSourceRegistration Registration("gstreamer", DeviceSourceRegistry::Choice::Default,
                                             [] { return static_cast<DeviceSource*>(GStreamerDeviceSource::create().release()); });

} // namespace

std::unique_ptr<GStreamerDeviceSource> GStreamerDeviceSource::create()
{
    if (!GstRuntime::initialize()) {
        return nullptr;
    }
    std::unique_ptr<GStreamerDeviceSource> source(new GStreamerDeviceSource());
    source->startMonitor();
    return source;
}

GStreamerDeviceSource::GStreamerDeviceSource()
{
    // One monotonic clock for every pipeline: presentation times are CLOCK_MONOTONIC nanoseconds.
    m_clock = GstHandle<GstClock>::adopt(
        GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr)));
}

// The filters must be in place before the monitor starts. When the start fails there is no thread
// and m_monitoring stays false, so the source lives on with an empty list, waitUntilIdle returns
// at once and the destructor skips the monitor.
void GStreamerDeviceSource::startMonitor()
{
    m_monitor = GstHandle<GstDeviceMonitor>::adopt(gst_device_monitor_new());
    gst_device_monitor_add_filter(m_monitor.get(), "Video/Source", nullptr);
    gst_device_monitor_add_filter(m_monitor.get(), "Audio/Source", nullptr);
    m_bus = GstHandle<GstBus>::adopt(gst_device_monitor_get_bus(m_monitor.get()));
    if (!gst_device_monitor_start(m_monitor.get())) {
        LOG(WARNING) << "GStreamer has no device provider for video or audio sources: no devices";
        return;
    }
    m_monitoring = true;
    // Devices present now; the monitor also posts them as added, which deviceAdded ignores.
    // PipeWire's own devices first, so that no Pulse view of one of its nodes is listed on the way.
    GList* present = gst_device_monitor_get_devices(m_monitor.get());
    for (const bool pulseViews : {false, true}) {
        for (GList* item = present; item; item = item->next) {
            if (DeviceIdentity::isPulseView(DeviceIdentity::factsOf(GST_DEVICE(item->data))) == pulseViews) {
                deviceAdded(GST_DEVICE(item->data));
            }
        }
    }
    g_list_free_full(present, gst_object_unref);
    // Starts after the first listing on purpose: deviceAdded lets go of m_mutex between its checks
    // and its insertion, so it must not run on two threads at once.
    m_thread = std::thread([this] { monitorLoop(); });
    startServerWatches();
}

// Watches a server only when the monitor uses that server's provider and CanWatch allows it.
// Without a watch, serverLossOf has nothing to say about that server's devices.
void GStreamerDeviceSource::startServerWatches()
{
    gchar** providers = gst_device_monitor_get_providers(m_monitor.get());
    for (gchar** name = providers; name && *name; ++name) {
        for (const ServerProvider& entry : ServerProviders) {
            if (std::string(*name) != entry.factory || !CanWatch(entry.server)) {
                continue;
            }
            const SoundServer server = entry.server;
            // On the watch thread: the change is the monitor thread's to handle, in order with the
            // provider's own messages.
            auto post = [this, server](bool present) {
                // The message takes over the structure and the bus takes over the message, so
                // nothing is freed here. The server travels as an int and handleMessage casts it
                // back; both must keep the same field names and types.
                GstStructure* change = gst_structure_new(ServerMessageName, "server", G_TYPE_INT, static_cast<int>(server),
                                                         "present", G_TYPE_BOOLEAN, present, nullptr);
                gst_bus_post(m_bus.get(), gst_message_new_application(nullptr, change));
            };
            m_serverWatches[server] = std::make_unique<ServerWatch>([server] { return MakeServerConnection(server); }, post);
        }
    }
    g_strfreev(providers);
}

// The order matters. The watches go first because their callbacks post on m_bus, then the monitor
// thread ends so that nothing else touches the lists or providers, and only then are the provider
// starts evened out around the monitor's own stop.
GStreamerDeviceSource::~GStreamerDeviceSource()
{
    m_serverWatches.clear();
    m_stopping = true;
    if (m_thread.joinable()) {
        // Posted after m_stopping is set, so the loop sees the flag as soon as this message wakes
        // it instead of sleeping out the poll interval.
        gst_bus_post(m_bus.get(), gst_message_new_application(nullptr, gst_structure_new_empty(WakeMessageName)));
        m_thread.join();
    }
    // The monitor stops each provider it started once: a restart that failed owes it that start.
    for (const ProviderStarts& restarted : m_restartedProviders) {
        // A balance of -1, left by a stop whose following start failed, makes one start here,
        // which the monitor's stop below then uses up.
        for (int owed = restarted.balance; owed < 0; ++owed) {
            gst_device_provider_start(restarted.provider.get());
        }
    }
    if (m_monitoring) {
        gst_device_monitor_stop(m_monitor.get());
    }
    // A positive balance counts starts made here on top of the monitor's, for a provider that was
    // not running when it was restarted. They are taken back after the monitor has made its own
    // stop.
    for (const ProviderStarts& restarted : m_restartedProviders) {
        for (int own = 0; own < restarted.balance; ++own) {
            gst_device_provider_stop(restarted.provider.get());
        }
    }
    // Counts every ticket issued so far as handled, which ends the wait for a marker the loop did
    // not get to.
    std::lock_guard lock(m_idleMutex);
    m_idleHandled = m_idleRequests;
    m_idleReached.notify_all();
}

// A device takes the best rank among its own and those of the hidden views of its node. If the
// PipeWire device is Ordinary (1) and its hidden Pulse view is Default (0), the device sorts as 0
// and comes first. A hidden view always has a node name, so devices that name no node match none.
std::vector<NSRef<AVCaptureDevice>> GStreamerDeviceSource::presentDevices()
{
    std::lock_guard lock(m_mutex);
    std::vector<RankedDevice> ranked;
    ranked.reserve(m_devices.size());
    for (const Entry& entry : m_devices) {
        DeviceIdentity::Rank rank = entry.rank;
        for (const HiddenView& view : m_hidden) {
            if (view.node == entry.node) {
                rank = std::min(rank, view.rank);
            }
        }
        ranked.push_back({rank, entry.device});
    }
    // The sort has to be stable: devices of equal rank keep the order in which they were listed.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
    std::vector<NSRef<AVCaptureDevice>> devices;
    devices.reserve(ranked.size());
    for (auto& entry : ranked) {
        devices.push_back(std::move(entry.device));
    }
    return devices;
}

// The capture is given this source as a plain pointer, and the loss callback holds one too, so the
// source must outlive the run.
std::unique_ptr<CaptureRun> GStreamerDeviceSource::createRun(const CaptureRunRequest& request)
{
    auto serverLoss = [this](const GstDeviceRecord& record) { return serverLossOf(record); };
    return std::make_unique<GStreamerCaptureRun>(*this,
                                                 std::make_shared<SessionCapture>(request, this, m_clock.get(), serverLoss));
}

// Refuses only a device input for one of this source's own devices that could not be captured;
// other calls and the devices of other sources pass.
bool GStreamerDeviceSource::approve(ControlCall call, const AVCaptureDevice* device)
{
    if (call != ControlCall::DeviceInput || !device || SourceOf(device) != this) {
        return true;
    }
    auto record = SourceDataOf<GstDeviceRecord>(device, this);
    const bool muxed = DeviceHasMediaType(device, kCMMediaType_Muxed);
    const bool video = muxed || DeviceHasMediaType(device, kCMMediaType_Video);
    const bool audio = muxed || DeviceHasMediaType(device, kCMMediaType_Audio);
    // Every element a capture of this device needs (hasElement logs each one that is missing).
    std::vector<const char*> needed{"capsfilter", "appsink"};
    if (video) {
        needed.push_back("videoconvert");
    }
    if (audio) {
        needed.push_back("audioconvert");
    }
    // count_if goes through all the names, so each missing element is logged; any_of would stop at
    // the first.
    const auto missing = std::count_if(needed.begin(), needed.end(), [](const char* name) { return !GstRuntime::hasElement(name); });
    if (missing > 0) {
        return false;
    }
    // A trial run: the element is made only to learn whether it can be, and is not kept.
    if (!record || !record->createElement()) {
        LOG(ERROR) << "GStreamer could not make an element for the device " << device->uniqueID()->stdString();
        return false;
    }
    return true;
}

void GStreamerDeviceSource::deviceConfigurationDidChange(AVCaptureDevice* device)
{
    for (auto& capture : liveCaptures()) {
        capture->deviceConfigurationDidChange(device);
    }
}

// Returns once the monitor thread has handled everything that was on the bus before the call. It
// returns at once without a monitor thread, during shutdown, and on the monitor thread itself,
// which would otherwise wait for its own progress.
void GStreamerDeviceSource::waitUntilIdle()
{
    std::unique_lock lock(m_idleMutex);
    if (!m_thread.joinable() || m_stopping || m_thread.get_id() == std::this_thread::get_id()) {
        return;
    }
    // Number and post happen under one lock, so markers enter the bus in ticket order. After four
    // requests the ticket is 5, and the wait ends when m_idleHandled reaches 5 or more. The wait
    // releases the mutex, which the monitor thread needs to report the ticket.
    const std::uint64_t ticket = ++m_idleRequests;
    GstStructure* marker = gst_structure_new(IdleMessageName, "ticket", G_TYPE_UINT64, ticket, nullptr);
    gst_bus_post(m_bus.get(), gst_message_new_application(nullptr, marker));
    m_idleReached.wait(lock, [&] { return m_idleHandled >= ticket; });
}

// The list holds weak references, so it keeps no capture alive; entries whose capture is gone are
// cleared out on the way.
void GStreamerDeviceSource::registerCapture(const std::shared_ptr<SessionCapture>& capture)
{
    std::lock_guard lock(m_mutex);
    m_captures.erase(std::remove_if(m_captures.begin(), m_captures.end(), [](const auto& weak) { return weak.expired(); }),
                     m_captures.end());
    m_captures.push_back(capture);
}

// Takes a plain pointer, so it also works for a capture already being destroyed: its weak
// reference no longer locks, and the entry goes with the other expired ones.
void GStreamerDeviceSource::unregisterCapture(const SessionCapture* capture)
{
    std::lock_guard lock(m_mutex);
    m_captures.erase(std::remove_if(m_captures.begin(), m_captures.end(),
                                    [&](const auto& weak) {
                                        auto held = weak.lock();
                                        return !held || held.get() == capture;
                                    }),
                     m_captures.end());
}

// An empty result means that no loss is known: the record has no server, the server has no watch,
// or the watch does not report it gone. The map is read without a lock because it is filled before
// create returns and cleared in the destructor.
std::string GStreamerDeviceSource::serverLossOf(const GstDeviceRecord& record)
{
    const std::optional<SoundServer> server = record.server();
    const auto watch = server ? m_serverWatches.find(*server) : m_serverWatches.end();
    if (watch == m_serverWatches.end() || !watch->second->wentAway(LossVerdictWait)) {
        return {};
    }
    return ServerLossReason(*server);
}

// Turns the weak references into strong ones under the lock, so that callers can use the captures
// after it is released without one disappearing midway.
std::vector<std::shared_ptr<SessionCapture>> GStreamerDeviceSource::liveCaptures()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<SessionCapture>> live;
    for (const auto& weak : m_captures) {
        if (auto capture = weak.lock()) {
            live.push_back(std::move(capture));
        }
    }
    return live;
}

// Runs on the monitor thread.
void GStreamerDeviceSource::monitorLoop()
{
    while (!m_stopping) {
        GstHandle<GstMessage> message = GstHandle<GstMessage>::adopt(gst_bus_timed_pop(m_bus.get(), MonitorPollInterval));
        if (message) {
            handleMessage(message.get());
        }
    }
}

void GStreamerDeviceSource::handleMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_DEVICE_ADDED: {
        GstHandle<GstDevice> device;
        gst_message_parse_device_added(message, device.out());
        // A null result means there is nothing to announce: the device was already known, is a
        // hidden view, or has no usable media type.
        if (auto added = deviceAdded(device.get())) {
            NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasConnectedNotification, added);
        }
        break;
    }
    case GST_MESSAGE_DEVICE_REMOVED: {
        GstHandle<GstDevice> device;
        gst_message_parse_device_removed(message, device.out());
        deviceRemoved(device.get());
        break;
    }
    case GST_MESSAGE_DEVICE_CHANGED: {
        GstHandle<GstDevice> updated;
        GstHandle<GstDevice> previous;
        gst_message_parse_device_changed(message, updated.out(), previous.out());
        deviceChanged(updated.get(), previous.get());
        break;
    }
    case GST_MESSAGE_APPLICATION: {
        const GstStructure* structure = gst_message_get_structure(message);
        guint64 ticket = 0;
        gint server = 0;
        gboolean present = FALSE;
        if (structure && gst_structure_has_name(structure, IdleMessageName)
            && gst_structure_get_uint64(structure, "ticket", &ticket)) {
            std::lock_guard lock(m_idleMutex);
            // The maximum keeps the count from going backwards. All waiters are woken because each
            // waits for a different ticket and has to check its own.
            m_idleHandled = std::max<std::uint64_t>(m_idleHandled, ticket);
            m_idleReached.notify_all();
        } else if (structure && gst_structure_has_name(structure, ServerMessageName)
                   && gst_structure_get_int(structure, "server", &server)
                   && gst_structure_get_boolean(structure, "present", &present)) {
            if (present) {
                serverCameBack(static_cast<SoundServer>(server));
            } else {
                serverWentAway(static_cast<SoundServer>(server));
            }
        }
        break;
    }
    default:
        break;
    }
}

// Returns the new listed device, or null when the list gains nothing; announcing it is left to the
// caller. The lock is taken in short stretches, since deviceRemoved takes it too and makeDevice
// queries GStreamer. That works only while one thread at a time adds and removes devices.
NSRef<AVCaptureDevice> GStreamerDeviceSource::deviceAdded(GstDevice* device)
{
    if (!device) {
        return nullptr;
    }
    const DeviceIdentity::Facts facts = DeviceIdentity::factsOf(device);
    Entry entry;
    entry.node = DeviceIdentity::nodeOf(facts);
    entry.pulseView = DeviceIdentity::isPulseView(facts);
    entry.rank = DeviceIdentity::rankOf(facts);
    // An empty node name matches nothing; otherwise all devices without one would pass for views
    // of the same node.
    auto sameNode = [&](const Entry& other) { return !entry.node.empty() && other.node == entry.node; };
    std::string uniqueID;
    std::vector<GstHandle<GstDevice>> replacedViews;
    {
        std::lock_guard lock(m_mutex);
        // Recognizes the same GstDevice object, not an equal identity, so a device that is
        // reported twice is listed once.
        const bool known = std::any_of(m_devices.begin(), m_devices.end(),
                                       [&](const Entry& present) { return present.record->holds(device); })
            || std::any_of(m_hidden.begin(), m_hidden.end(),
                           [&](const HiddenView& view) { return view.device.get() == device; });
        if (known) {
            return nullptr;
        }
        if (entry.pulseView) {
            // A Pulse view is hidden only while a device that is not a view shows its node. On a
            // plain PulseAudio server there is none, and the view is listed itself.
            const bool shown = std::any_of(m_devices.begin(), m_devices.end(),
                                           [&](const Entry& present) { return !present.pulseView && sameNode(present); });
            if (shown) {
                m_hidden.push_back(
                    HiddenView{GstHandle<GstDevice>::retained(device), entry.node, entry.rank, ServerOf(device)});
                return nullptr;
            }
        } else {
            for (const Entry& present : m_devices) {
                if (present.pulseView && sameNode(present)) {
                    // Only collected here, because deviceRemoved locks m_mutex itself.
                    replacedViews.push_back(present.record->device());
                }
            }
        }
    }
    // The PipeWire device came after a Pulse view of its node: the view goes and is kept hidden.
    for (const GstHandle<GstDevice>& view : replacedViews) {
        const DeviceIdentity::Rank rank = DeviceIdentity::rankOf(DeviceIdentity::factsOf(view.get()));
        // Must come before the view joins m_hidden: deviceRemoved searches the hidden views first,
        // and would drop the new hidden entry and leave the listed device in place.
        deviceRemoved(view.get());
        std::lock_guard lock(m_mutex);
        m_hidden.push_back(HiddenView{view, entry.node, rank, ServerOf(view.get())});
    }
    {
        std::lock_guard lock(m_mutex);
        // Chosen after the replaced views have left the list, so that their IDs are free again.
        uniqueID = freeUniqueID(DeviceIdentity::uniqueIDFor(facts));
    }
    auto made = makeDevice(device, uniqueID);
    if (!made) {
        return nullptr;
    }
    entry.device = made;
    entry.record = SourceDataOf<GstDeviceRecord>(made.get(), this);
    std::lock_guard lock(m_mutex);
    m_devices.push_back(std::move(entry));
    return made;
}

// The caller holds m_mutex. With "a" and "a#2" in the list, a third device that wants "a" becomes
// "a#3"; once "a#2" leaves, the next one gets that number again.
std::string GStreamerDeviceSource::freeUniqueID(const std::string& wanted) const
{
    auto taken = [&](const std::string& id) {
        return std::any_of(m_devices.begin(), m_devices.end(),
                           [&](const Entry& entry) { return entry.device->uniqueID()->stdString() == id; });
    };
    if (!taken(wanted)) {
        return wanted;
    }
    // Two present devices the rules cannot tell apart: numbered in the order they arrived.
    for (int index = 2;; ++index) {
        const std::string candidate = wanted + "#" + std::to_string(index);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

// Makes the device object and its record without listing it; null when the device is neither a
// video nor an audio source.
NSRef<AVCaptureDevice> GStreamerDeviceSource::makeDevice(GstDevice* device, const std::string& uniqueID)
{
    std::vector<CMMediaType> mediaTypes = MediaTypesOf(device);
    if (mediaTypes.empty()) {
        return nullptr;
    }
    const bool muxed = mediaTypes.front() == kCMMediaType_Muxed;
    const bool video = muxed || mediaTypes.front() == kCMMediaType_Video;
    const bool audio = muxed || mediaTypes.front() == kCMMediaType_Audio;
    GstHandle<GstCaps> caps = GstHandle<GstCaps>::adopt(gst_device_get_caps(device));
    const DeviceIdentity::Facts facts = DeviceIdentity::factsOf(device);
    CapsFormatMapping::NativeAudio native = CapsFormatMapping::nativeAudioOf(facts.properties.get());
    // A rate of 0 means the properties did not tell the native format. PulseSourceFormat is asked
    // by the source's internal name, so only devices that have one get this second try.
    if (audio && native.rate == 0 && !facts.internalName.empty()) {
        native = PulseSourceFormat::of(facts.internalName);
    }
    std::vector<DeviceFormat> formats = CapsFormatMapping::formatsOf(caps.get(), video, audio, native);
    // Borrowed pointers into formats, so the array has to be built before formats is moved into
    // the record.
    std::vector<NSObject*> formatObjects;
    for (const DeviceFormat& format : formats) {
        formatObjects.push_back(format.format.get());
    }
    auto formatArray = NSArray::arrayWithVector(formatObjects);
    GstHandle<gchar> name = GstHandle<gchar>::adopt(gst_device_get_display_name(device));
    // The server is noted now, while the provider is still the device's parent; a removed device
    // has no parent left to ask.
    auto record = std::make_shared<GstDeviceRecord>(GstHandle<GstDevice>::retained(device), std::move(formats),
                                                    ServerOf(device));
    return MakeSourceDevice(this, uniqueID, name ? name.get() : uniqueID, std::move(mediaTypes), formatArray, record);
}

// A hidden view goes silently, as it was never announced. A device that is not listed is ignored,
// so a provider's own removal message after a server loss does not announce the disconnection
// twice.
void GStreamerDeviceSource::deviceRemoved(GstDevice* device, const std::string& reason)
{
    NSRef<AVCaptureDevice> removed;
    {
        std::lock_guard lock(m_mutex);
        const auto hidden = std::find_if(m_hidden.begin(), m_hidden.end(),
                                         [&](const HiddenView& view) { return view.device.get() == device; });
        if (hidden != m_hidden.end()) {
            m_hidden.erase(hidden);
            return;
        }
        auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                  [&](const Entry& entry) { return entry.record->holds(device); });
        if (found == m_devices.end()) {
            return;
        }
        // Keeps the object alive past the erase. The device leaves the list before captures and
        // observers hear of it, so presentDevices no longer returns it when they ask.
        removed = found->device;
        m_devices.erase(found);
    }
    MarkDeviceDisconnected(removed.get());
    for (auto& capture : liveCaptures()) {
        capture->deviceWasRemoved(removed, reason);
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasDisconnectedNotification, removed);
}

void GStreamerDeviceSource::deviceChanged(GstDevice* updated, GstDevice* previous)
{
    std::shared_ptr<GstDeviceRecord> record;
    NSRef<AVCaptureDevice> device;
    const DeviceIdentity::Rank rank = DeviceIdentity::rankOf(DeviceIdentity::factsOf(updated));
    {
        std::lock_guard lock(m_mutex);
        // A hidden view whose default status changed, most likely.
        for (HiddenView& view : m_hidden) {
            if (view.device.get() == previous) {
                // Later messages are matched by object, so the view has to hold the new one or its
                // next change or removal would not be found.
                view.device = GstHandle<GstDevice>::retained(updated);
                view.rank = rank;
                return;
            }
        }
        auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                  [&](const Entry& entry) { return entry.record->holds(previous); });
        if (found == m_devices.end()) {
            return;
        }
        record = found->record;
        device = found->device;
    }
    // Same identity and caps: the device object stays, only its element maker changes.
    const bool sameIdentity = DeviceIdentity::uniqueIDFor(DeviceIdentity::factsOf(updated))
        == DeviceIdentity::uniqueIDFor(DeviceIdentity::factsOf(previous));
    GstHandle<GstCaps> updatedCaps = GstHandle<GstCaps>::adopt(gst_device_get_caps(updated));
    GstHandle<GstCaps> previousCaps = GstHandle<GstCaps>::adopt(gst_device_get_caps(previous));
    // Two devices without caps count as equal; one with and one without do not.
    const bool sameCaps = (!updatedCaps && !previousCaps)
        || (updatedCaps && previousCaps && gst_caps_is_strictly_equal(updatedCaps.get(), previousCaps.get()));
    if (sameIdentity && sameCaps && MediaTypesOf(updated) == MediaTypesOf(previous)) {
        // The AVCaptureDevice and its uniqueID stay as they are, and no notification is posted.
        record->replaceDevice(GstHandle<GstDevice>::retained(updated));
        std::lock_guard lock(m_mutex);
        // Searched anew because the lock was released in between. The new rank, for example after
        // another source became the default, shows in the next presentDevices call.
        for (Entry& entry : m_devices) {
            if (entry.record == record) {
                entry.rank = rank;
            }
        }
        return;
    }
    // The old device leaves first; otherwise an unchanged identity would still be taken and the
    // new device would get a "#2" ID.
    deviceRemoved(previous);
    if (auto added = deviceAdded(updated)) {
        NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasConnectedNotification, added);
    }
}

// Runs on the monitor thread.
void GStreamerDeviceSource::serverWentAway(SoundServer server)
{
    const std::size_t count = disconnectDevicesOf(server);
    LOG(WARNING) << "The " << NameOf(server) << " server went away: its " << count
                 << " device(s) are disconnected until it is back";
}

// Returns the number of listed devices it removed, without the hidden views. Records with no known
// server match neither server and stay. The devices are gathered first because deviceRemoved takes
// the lock itself.
std::size_t GStreamerDeviceSource::disconnectDevicesOf(SoundServer server)
{
    std::vector<GstHandle<GstDevice>> gone;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& entry : m_devices) {
            if (entry.record->server() == server) {
                gone.push_back(entry.record->device());
            }
        }
        m_hidden.erase(std::remove_if(m_hidden.begin(), m_hidden.end(),
                                      [&](const HiddenView& view) { return view.server == server; }),
                       m_hidden.end());
    }
    const std::string reason = ServerLossReason(server);
    for (const GstHandle<GstDevice>& device : gone) {
        deviceRemoved(device.get(), reason);
    }
    return gone.size();
}

// Runs on the monitor thread.
void GStreamerDeviceSource::serverCameBack(SoundServer server)
{
    // GStreamer keeps one provider object per factory, so this is the one the monitor uses, and
    // restarting it acts on the monitor's provider.
    GstHandle<GstDeviceProvider> provider =
        GstHandle<GstDeviceProvider>::adopt(gst_device_provider_factory_get_by_name(ProviderOf(server)));
    if (!provider) {
        return;
    }
    // Present only when the watch's first connection failed while the provider's did not: the
    // restarted provider lists them anew, and one device is never listed twice.
    disconnectDevicesOf(server);
    if (!restartProvider(provider.get())) {
        LOG(ERROR) << "The " << NameOf(server) << " server is there again, but GStreamer's provider could not"
                   << " connect to it: its devices stay away";
        return;
    }
    // What the provider found while it started was posted on its bus before the monitor listened.
    GList* present = gst_device_provider_get_devices(provider.get());
    int connected = 0;
    for (GList* item = present; item; item = item->next) {
        // The provider's list is not filtered as the monitor's is, so it may include outputs;
        // deviceAdded returns null for those, and they are neither counted nor announced.
        if (auto added = deviceAdded(GST_DEVICE(item->data))) {
            ++connected;
            NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasConnectedNotification, added);
        }
    }
    g_list_free_full(present, gst_object_unref);
    LOG(INFO) << "The " << NameOf(server) << " server is there again, with " << connected << " device(s)";
}

// The balance records how far the starts made here differ from the monitor's. A normal restart
// goes 0, -1, 0. If the start fails it stays at -1; the next attempt finds the provider stopped,
// skips the stop and returns to 0. The destructor settles whatever remains.
bool GStreamerDeviceSource::restartProvider(GstDeviceProvider* provider)
{
    auto found = std::find_if(m_restartedProviders.begin(), m_restartedProviders.end(),
                              [&](const ProviderStarts& restarted) { return restarted.provider.get() == provider; });
    if (found == m_restartedProviders.end()) {
        // Retained, so that the pointer compared above stays valid and the destructor can still
        // reach the provider.
        found = m_restartedProviders.insert(m_restartedProviders.end(),
                                            ProviderStarts{GstHandle<GstDeviceProvider>::retained(provider), 0});
    }
    // A start of a started provider only counts: it connects anew from a count of zero.
    if (gst_device_provider_is_started(provider)) {
        gst_device_provider_stop(provider);
        --found->balance;
    }
    if (!gst_device_provider_start(provider)) {
        return false;
    }
    ++found->balance;
    return true;
}

} // namespace KorosPlatform
