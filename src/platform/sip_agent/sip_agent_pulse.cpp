#include "platform/sip_agent/sip_agent_pulse.h"

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msticker.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The stack's own PulseAudio driver (exported by the media library).
extern "C" {
extern MSSndCardDesc pulse_card_desc;
extern MSSndCardDesc alsa_card_desc;
}

namespace {

// The client name the sound server shows for the agent's connections.
constexpr const char *clientName = "Fernio SIP";
// How long a listing of the devices may take: a server that does not answer within it counts as
// none (a call then says there is no microphone rather than wait on it).
constexpr int listingTimeoutMs = 1500;
// The most the playback keeps of what the server has not taken yet; older sound is dropped so
// that the delay cannot grow.
constexpr int playbackBacklogMs = 200;

std::atomic<int> g_lostStreams{0};
// Whether the last listing found a device of the server's.
std::atomic<bool> g_serverDevices{false};

// ---- the listing of the devices ------------------------------------------------------------

struct Device {
    std::string name;
    bool capture = false;
};

struct Listing {
    std::vector<Device> devices;
    std::string defaultSink;
    std::string defaultSource;
    int pending = 0;
};

void onServerInfo(pa_context *, const pa_server_info *info, void *data)
{
    auto *l = static_cast<Listing *>(data);
    if (info) {
        l->defaultSink = info->default_sink_name ? info->default_sink_name : "";
        l->defaultSource = info->default_source_name ? info->default_source_name : "";
    }
    --l->pending;
}

void onSink(pa_context *, const pa_sink_info *info, int eol, void *data)
{
    auto *l = static_cast<Listing *>(data);
    if (eol != 0) {
        --l->pending;
        return;
    }
    l->devices.push_back({info->name, false});
}

void onSource(pa_context *, const pa_source_info *info, int eol, void *data)
{
    auto *l = static_cast<Listing *>(data);
    if (eol != 0) {
        --l->pending;
        return;
    }
    // What a sink plays, offered as a source by the server, is no microphone.
    if (info->monitor_of_sink == PA_INVALID_INDEX) {
        l->devices.push_back({info->name, true});
    }
}

// The listings' connection to the server, kept from one listing to the next and subscribed to
// the server's changes of its sinks, sources and defaults: a listing with nothing changed since
// the last costs a look at the connection's socket (it came before every call's INVITE, and a
// connection of its own each time cost some 1.5 ms). A connection that fails or ends (the server
// went) is dropped; the next listing connects anew, so a server that starts late or comes back is
// found.
class Listings {
public:
    Listing list()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(listingTimeoutMs);
        // What the server said since the last listing (changes, or the connection's end).
        if (m_context) {
            for (int i = 0; i < 64 && pa_mainloop_iterate(m_loop, 0, nullptr) > 0; ++i) {}
            if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
                drop();
            }
        }
        if (!m_context && !connect(deadline)) {
            drop();
            return {};
        }
        if (!m_changed) {
            return m_last;
        }
        Listing l;
        // A change that comes while the listing runs lists again next time.
        m_changed = false;
        l.pending = 3;
        pa_operation_unref(pa_context_get_server_info(m_context, onServerInfo, &l));
        pa_operation_unref(pa_context_get_sink_info_list(m_context, onSink, &l));
        pa_operation_unref(pa_context_get_source_info_list(m_context, onSource, &l));
        if (!runUntil([&l] { return l.pending == 0; }, deadline)) {
            // The callbacks point at l: they must not run after it is gone.
            drop();
            return {};
        }
        std::stable_partition(l.devices.begin(), l.devices.end(), [&l](const Device &d) {
            return d.name == (d.capture ? l.defaultSource : l.defaultSink);
        });
        m_last = l;
        return l;
    }

private:
    static void onState(pa_context *context, void *data)
    {
        auto *self = static_cast<Listings *>(data);
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            pa_context_set_subscribe_callback(context, onChange, self);
            pa_operation_unref(pa_context_subscribe(context,
                                                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK
                                                                                        | PA_SUBSCRIPTION_MASK_SOURCE
                                                                                        | PA_SUBSCRIPTION_MASK_SERVER),
                                                    nullptr, nullptr));
        }
    }
    static void onChange(pa_context *, pa_subscription_event_type_t, uint32_t, void *data)
    {
        static_cast<Listings *>(data)->m_changed = true;
    }

    bool connect(std::chrono::steady_clock::time_point deadline)
    {
        m_loop = pa_mainloop_new();
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), clientName);
        m_changed = true;
        pa_context_set_state_callback(m_context, onState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        return runUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }, deadline);
    }

    // Runs the connection's loop until done() or the deadline; false on the deadline or when the
    // connection fails.
    template <typename Done>
    bool runUntil(Done done, std::chrono::steady_clock::time_point deadline)
    {
        while (!done()) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || pa_mainloop_prepare(m_loop, static_cast<int>(left.count())) < 0
                || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0) {
                return false;
            }
        }
        return true;
    }

    void drop()
    {
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        if (m_loop) {
            pa_mainloop_free(m_loop);
            m_loop = nullptr;
        }
        m_last = {};
    }

    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_changed = true;
    Listing m_last;
};

// The server's sinks and sources (the defaults first), or none when no server answers.
Listing listDevices()
{
    // Kept for the process's life; the stacks of one process (the tests make several) take
    // turns.
    static std::mutex lock;
    static Listings *listings = new Listings;
    const std::lock_guard<std::mutex> hold(lock);
    return listings->list();
}

// ---- one stream ------------------------------------------------------------------------------

// One capture or playback stream on a connection of its own, run by its own threaded main loop.
// The stack's ticker moves the sound in and out in process(); the loop only keeps the
// connection. A lost connection or stream makes the stream silent and is counted once.
struct Stream {
    bool capture = false;
    std::string device;
    int rate = 8000;
    int channels = 1;

    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    // Set in the loop's thread, read in the ticker's.
    std::atomic<bool> running{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> lost{false};
    // Playback: what the server could not take yet.
    std::vector<uint8_t> backlog;

    size_t bytesPerMs() const { return static_cast<size_t>(rate) * static_cast<size_t>(channels) * 2 / 1000; }

    void markLost()
    {
        running = false;
        if (!closing && !lost.exchange(true)) {
            ++g_lostStreams;
        }
    }
};

void onStreamState(pa_stream *s, void *data)
{
    auto *st = static_cast<Stream *>(data);
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        st->running = true;
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        st->markLost();
        break;
    default:
        break;
    }
}

void onStreamContextState(pa_context *context, void *data)
{
    auto *st = static_cast<Stream *>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(st->rate), static_cast<uint8_t>(st->channels)};
        st->stream = pa_stream_new(context, st->capture ? "capture" : "playback", &spec, nullptr);
        if (!st->stream) {
            st->markLost();
            return;
        }
        pa_stream_set_state_callback(st->stream, onStreamState, st);
        const auto ms20 = static_cast<uint32_t>(st->bytesPerMs() * 20);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.tlength = st->capture ? static_cast<uint32_t>(-1) : ms20 * 3;
        attr.fragsize = st->capture ? ms20 : static_cast<uint32_t>(-1);
        const char *dev = st->device.empty() ? nullptr : st->device.c_str();
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        const int r = st->capture ? pa_stream_connect_record(st->stream, dev, &attr, flags)
                                  : pa_stream_connect_playback(st->stream, dev, &attr, flags, nullptr, nullptr);
        if (r < 0) {
            st->markLost();
        }
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        st->markLost();
        break;
    default:
        break;
    }
}

void openStream(Stream &st)
{
    st.closing = false;
    st.lost = false;
    st.running = false;
    st.backlog.clear();
    st.loop = pa_threaded_mainloop_new();
    st.context = pa_context_new(pa_threaded_mainloop_get_api(st.loop), clientName);
    pa_context_set_state_callback(st.context, onStreamContextState, &st);
    if (pa_context_connect(st.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        st.markLost();
    }
    if (pa_threaded_mainloop_start(st.loop) < 0) {
        st.markLost();
    }
}

void closeStream(Stream &st)
{
    if (!st.loop) {
        return;
    }
    st.closing = true;
    pa_threaded_mainloop_lock(st.loop);
    if (st.stream) {
        pa_stream_set_state_callback(st.stream, nullptr, nullptr);
        pa_stream_disconnect(st.stream);
        pa_stream_unref(st.stream);
        st.stream = nullptr;
    }
    pa_context_set_state_callback(st.context, nullptr, nullptr);
    pa_context_disconnect(st.context);
    pa_threaded_mainloop_unlock(st.loop);
    pa_threaded_mainloop_stop(st.loop);
    pa_context_unref(st.context);
    pa_threaded_mainloop_free(st.loop);
    st.context = nullptr;
    st.loop = nullptr;
    st.running = false;
}

Stream *streamOf(MSFilter *f) { return static_cast<Stream *>(f->data); }

void filterUninit(MSFilter *f)
{
    closeStream(*streamOf(f));
    delete streamOf(f);
}

void filterPreprocess(MSFilter *f) { openStream(*streamOf(f)); }
void filterPostprocess(MSFilter *f) { closeStream(*streamOf(f)); }

int setRate(MSFilter *f, void *arg)
{
    streamOf(f)->rate = *static_cast<int *>(arg);
    return 0;
}
int getRate(MSFilter *f, void *arg)
{
    *static_cast<int *>(arg) = streamOf(f)->rate;
    return 0;
}
int setChannels(MSFilter *f, void *arg)
{
    streamOf(f)->channels = *static_cast<int *>(arg);
    return 0;
}
int getChannels(MSFilter *f, void *arg)
{
    *static_cast<int *>(arg) = streamOf(f)->channels;
    return 0;
}

MSFilterMethod streamMethods[] = {{MS_FILTER_SET_SAMPLE_RATE, setRate},
                                  {MS_FILTER_GET_SAMPLE_RATE, getRate},
                                  {MS_FILTER_SET_NCHANNELS, setChannels},
                                  {MS_FILTER_GET_NCHANNELS, getChannels},
                                  {0, nullptr}};

void readerInit(MSFilter *f)
{
    auto *st = new Stream;
    st->capture = true;
    f->data = st;
}

// What the server has recorded goes out; a stream without a server sends silence at the pace of
// the ticker, so that the call keeps sending packets.
void readerProcess(MSFilter *f)
{
    Stream &st = *streamOf(f);
    if (st.running && st.loop) {
        pa_threaded_mainloop_lock(st.loop);
        while (st.stream && pa_stream_readable_size(st.stream) > 0) {
            const void *data = nullptr;
            size_t size = 0;
            if (pa_stream_peek(st.stream, &data, &size) < 0 || size == 0) {
                break;
            }
            mblk_t *m = allocb(size, 0);
            if (data) {
                std::memcpy(m->b_wptr, data, size);
            } else {
                // A hole in the recording.
                std::memset(m->b_wptr, 0, size);
            }
            m->b_wptr += size;
            ms_queue_put(f->outputs[0], m);
            pa_stream_drop(st.stream);
        }
        pa_threaded_mainloop_unlock(st.loop);
        return;
    }
    const size_t size = st.bytesPerMs() * static_cast<size_t>(f->ticker->interval);
    mblk_t *m = allocb(size, 0);
    std::memset(m->b_wptr, 0, size);
    m->b_wptr += size;
    ms_queue_put(f->outputs[0], m);
}

void writerInit(MSFilter *f) { f->data = new Stream; }

// What the call plays goes to the server as far as it takes it; the rest waits for the next tick,
// up to playbackBacklogMs. Without a server it is dropped.
void writerProcess(MSFilter *f)
{
    Stream &st = *streamOf(f);
    while (mblk_t *m = ms_queue_get(f->inputs[0])) {
        if (st.running) {
            st.backlog.insert(st.backlog.end(), m->b_rptr, m->b_wptr);
        }
        freemsg(m);
    }
    if (!st.running || !st.loop) {
        st.backlog.clear();
        return;
    }
    const size_t most = st.bytesPerMs() * playbackBacklogMs;
    if (st.backlog.size() > most) {
        st.backlog.erase(st.backlog.begin(), st.backlog.end() - static_cast<std::ptrdiff_t>(most));
    }
    pa_threaded_mainloop_lock(st.loop);
    if (st.stream) {
        const size_t writable = pa_stream_writable_size(st.stream);
        const size_t frame = static_cast<size_t>(st.channels) * 2;
        const size_t n = std::min(writable, st.backlog.size()) / frame * frame;
        if (n > 0 && n != static_cast<size_t>(-1)
            && pa_stream_write(st.stream, st.backlog.data(), n, nullptr, 0, PA_SEEK_RELATIVE) == 0) {
            st.backlog.erase(st.backlog.begin(), st.backlog.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    pa_threaded_mainloop_unlock(st.loop);
}

MSFilterDesc readerDesc = {MS_FILTER_PLUGIN_ID,
                           "FernioPulseRead",
                           "Sound capture from the sound server, one connection per stream",
                           MS_FILTER_OTHER,
                           nullptr,
                           0,
                           1,
                           readerInit,
                           filterPreprocess,
                           readerProcess,
                           filterPostprocess,
                           filterUninit,
                           streamMethods,
                           0};

MSFilterDesc writerDesc = {MS_FILTER_PLUGIN_ID,
                           "FernioPulseWrite",
                           "Sound playback to the sound server, one connection per stream",
                           MS_FILTER_OTHER,
                           nullptr,
                           1,
                           0,
                           writerInit,
                           filterPreprocess,
                           writerProcess,
                           filterPostprocess,
                           filterUninit,
                           streamMethods,
                           MS_FILTER_IS_PUMP};

// ---- the cards -------------------------------------------------------------------------------

std::string &deviceOf(MSSndCard *card) { return *static_cast<std::string *>(card->data); }

void cardInit(MSSndCard *card) { card->data = new std::string; }
void cardUninit(MSSndCard *card) { delete static_cast<std::string *>(card->data); }

MSFilter *createStream(MSSndCard *card, MSFilterDesc *desc)
{
    MSFilter *f = ms_factory_create_filter_from_desc(ms_snd_card_get_factory(card), desc);
    streamOf(f)->device = deviceOf(card);
    return f;
}
MSFilter *createReader(MSSndCard *card) { return createStream(card, &readerDesc); }
MSFilter *createWriter(MSSndCard *card) { return createStream(card, &writerDesc); }

MSSndCard *duplicateCard(MSSndCard *card);
void detectCards(MSSndCardManager *manager);

MSSndCardDesc cardDesc = [] {
    MSSndCardDesc d{};
    d.driver_type = SipAgentPulse::driverName;
    d.detect = detectCards;
    d.init = cardInit;
    d.create_reader = createReader;
    d.create_writer = createWriter;
    d.uninit = cardUninit;
    d.duplicate = duplicateCard;
    return d;
}();

MSSndCard *newCard(const std::string &device, unsigned int capabilities)
{
    MSSndCard *card = ms_snd_card_new_with_name(&cardDesc, device.c_str());
    deviceOf(card) = device;
    card->capabilities = capabilities;
    return card;
}

MSSndCard *duplicateCard(MSSndCard *card)
{
    MSSndCard *copy = newCard(deviceOf(card), card->capabilities);
    copy->device_type = card->device_type;
    return copy;
}

void detectCards(MSSndCardManager *manager)
{
    const Listing listing = listDevices();
    for (const Device &d : listing.devices) {
        ms_snd_card_manager_add_card(manager,
                                     newCard(d.name, d.capture ? MS_SND_CARD_CAP_CAPTURE : MS_SND_CARD_CAP_PLAYBACK));
    }
    g_serverDevices = !listing.devices.empty();
}

// The stack's ALSA driver, its devices detected only when the server offers none: the agent uses
// no other device beside the server's (see SipAgentSound::look), and the detection opened ALSA's
// default device, itself a connection to the server, before every call's INVITE (some 2.5 ms).
// Its cards are the ALSA driver's own.
void detectAlsaCards(MSSndCardManager *manager)
{
    if (!g_serverDevices && alsa_card_desc.detect) {
        alsa_card_desc.detect(manager);
    }
}

MSSndCardDesc alsaWhenNoServerDesc = [] {
    MSSndCardDesc d = alsa_card_desc;
    d.detect = detectAlsaCards;
    return d;
}();

} // namespace

namespace SipAgentPulse {

void install(MSFactory *factory)
{
    ms_factory_register_filter(factory, &readerDesc);
    ms_factory_register_filter(factory, &writerDesc);
    MSSndCardManager *manager = ms_factory_get_snd_card_manager(factory);
    ms_snd_card_manager_unregister_desc(manager, &pulse_card_desc);
    // Listed at once (registering a driver lists its devices); the stack's own cards of the
    // driver taken out go with the next reload.
    ms_snd_card_manager_register_desc(manager, &cardDesc);
    // ALSA's detection after the server's listing, which it depends on.
    bool alsa = false;
    for (const MSList *d = manager->descs; d; d = d->next) {
        alsa = alsa || d->data == &alsa_card_desc;
    }
    if (alsa) {
        ms_snd_card_manager_unregister_desc(manager, &alsa_card_desc);
        ms_snd_card_manager_register_desc(manager, &alsaWhenNoServerDesc);
    }
}

int lostStreams() { return g_lostStreams.load(); }

} // namespace SipAgentPulse
