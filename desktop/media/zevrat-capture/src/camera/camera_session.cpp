/*
 * Captures video from a V4L2 camera on a thread of its own and broadcasts the frames as samples in
 * shared memory. Creating a session picks a configuration, opens the device and maps its buffers
 * on the caller's thread. The worker then waits for a first message, streams until a second
 * message or the release, and returns. A frame goes from a mapped driver buffer, by copy or
 * conversion, into a pool buffer, so the driver gets its buffer back before the frame is sent.
 * Caller and worker talk through one Signals object, whose counters and flags are guarded by its
 * mutex.
 */
#include <zevrat/capture/camera.hpp>

#include "device.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/platform/wake_event.hpp>

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/mman.h>

namespace zevrat::capture {

namespace {

    constexpr char const* camera_session_target = "zevrat_capture::capture::camera::session";
    // A request, not a promise: the driver may grant another number, and open_stream maps as many
    // as it reports back.
    constexpr std::uint32_t buffer_count = 4;

    // One frame in a buffer of the capture's pool: BGRA rows, or the NV12
    // luma rows followed by the chroma rows, `bytes_per_row` apart.
    class CameraVideoSample final : public sample::VideoSample {
    public:
        // Takes ownership of the pool buffer. `bytes_per_row` can be larger than the visible row
        // when the driver pads its rows, so readers must step by it and not work out a stride from
        // the width.
        CameraVideoSample(std::unique_ptr<shared_pool::SharedBuffer> buffer, time::Time time, std::uint32_t width,
            std::uint32_t height, std::uint32_t bytes_per_row, sample::VideoSampleFormat format)
            : m_buffer(std::move(buffer))
            , m_time(time)
            , m_width(width)
            , m_height(height)
            , m_bytes_per_row(bytes_per_row)
            , m_format(format)
        {
        }
        std::uint32_t width() const override { return m_width; }
        std::uint32_t height() const override { return m_height; }
        time::Time time() const override { return m_time; }
        sample::VideoSampleView view() const override
        {
            auto const bytes = m_buffer->data();
            if (!std::holds_alternative<sample::video_format::NV12>(m_format))
                return { m_format, { { bytes, m_bytes_per_row } } };
            // Chroma starts after `m_height` full rows, padding included. At 640x480 with 640
            // bytes a row, luma is the first 307200 bytes of a 460800-byte buffer and chroma the
            // remaining 153600. The minimum keeps first() and subspan() in range if the buffer is
            // smaller than the luma plane.
            std::size_t const luma = std::min<std::size_t>(bytes.size(), std::size_t(m_bytes_per_row) * m_height);
            return { m_format, { { bytes.first(luma), m_bytes_per_row }, { bytes.subspan(luma), m_bytes_per_row } } };
        }
        std::optional<sample::VideoSampleSharedData> shared() const override
        {
            auto const size = static_cast<std::uint32_t>(m_buffer->data().size());
            if (!std::holds_alternative<sample::video_format::NV12>(m_format))
                return sample::VideoSampleSharedData { m_buffer->reference(), { { 0, size, m_bytes_per_row } },
                    m_format };
            // Planes are given as offset, length and stride within one buffer. NV12 chroma has
            // half as many rows as luma at the same stride, so an unpadded 640x480 frame gives {
            // 0, 307200, 640 } and { 307200, 153600, 640 }.
            std::uint32_t const luma = m_bytes_per_row * m_height;
            return sample::VideoSampleSharedData { m_buffer->reference(),
                { { 0, luma, m_bytes_per_row }, { luma, luma / 2, m_bytes_per_row } }, m_format };
        }

    private:
        std::unique_ptr<shared_pool::SharedBuffer> m_buffer;
        time::Time m_time;
        std::uint32_t m_width;
        std::uint32_t m_height;
        std::uint32_t m_bytes_per_row;
        sample::VideoSampleFormat m_format;
    };

    // The facade's messages to a session thread: the first starts it, a later
    // one stops it, and releasing the session closes the channel. The thread
    // waits for the start on `changed`; while it captures it sleeps on the
    // camera and `wake`, which every later message and the release raise (it
    // stays raised: the capture ends at the first).
    struct Signals {
        explicit Signals(platform::WakeEvent wake)
            : wake(std::move(wake))
        {
        }
        // Guards the counters and flags below. The capture thread sleeps on `wake` without holding
        // it, since a sender would otherwise block until the next frame.
        std::mutex mutex;
        std::condition_variable changed;
        int messages { 0 }; // sent and not yet taken
        // Never lowered when a message is taken, so send() can tell the start from everything
        // after it.
        int sent { 0 };
        bool released { false };
        bool ended { false }; // the thread has returned: nothing receives
        platform::WakeEvent wake;

        // Fails once the thread has returned, so a message is not counted when nobody is left to
        // take it.
        Result<void> send()
        {
            std::lock_guard lock(mutex);
            if (ended)
                return Error("sending on a closed channel");
            ++messages;
            changed.notify_all();
            // The first message must not raise `wake`: as it stays raised, the capture loop would
            // then wake at once on every pass instead of sleeping until a frame arrives.
            if (++sent > 1)
                wake.raise();
            return {};
        }
        // The release can come while the thread waits for its start or while it captures, and
        // these sleep on different things, so both are woken.
        void release()
        {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
            wake.raise();
        }
    };

    // munmap needs the length as well as the address, so each mapping carries its own. The deleter
    // is skipped for null but not for MAP_FAILED, which is why open_stream checks for that before
    // it hands an address over.
    struct MappingRelease {
        std::size_t length;
        void operator()(void* address) const { ::munmap(address, length); }
    };
    using Mapping = std::unique_ptr<void, MappingRelease>;

    // One deleter for the four library types, chosen by overload. The av*_free functions take the
    // address of a pointer and set it to null; here that is the by-value parameter, not the
    // pointer inside the unique_ptr.
    struct CodecRelease {
        void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
        void operator()(SwsContext* context) const { sws_freeContext(context); }
    };

    // Turns YUYV or MJPEG frames into the configuration's format.
    class Converter {
    public:
        // Opens a decoder for MJPEG alone. For any other mode `m_decoder` stays null, which is how
        // convert() knows that its input is raw YUYV; choose_camera_configuration marks no other
        // raw format for conversion.
        static Result<std::unique_ptr<Converter>> create(CameraConfiguration const& configuration)
        {
            auto converter = std::make_unique<Converter>();
            converter->m_configuration = configuration;
            if (configuration.mode.fourcc == V4L2_PIX_FMT_MJPEG) {
                AVCodec const* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
                if (!codec)
                    return Error("No MJPEG decoder");
                converter->m_decoder.reset(avcodec_alloc_context3(codec));
                if (!converter->m_decoder || avcodec_open2(converter->m_decoder.get(), codec, nullptr) < 0)
                    return Error("Failed to open the MJPEG decoder");
                converter->m_packet.reset(av_packet_alloc());
                converter->m_frame.reset(av_frame_alloc());
            }
            return converter;
        }

        std::uint32_t bytes_per_row() const { return nv12() ? width() : width() * 4; }
        // Neither format has row padding here: 1280x720 takes 1382400 bytes as NV12 and 3686400 as
        // BGRA. take_frame allocates exactly this much, and convert() relies on it without
        // checking the size of `output`.
        std::size_t output_size() const
        {
            return nv12() ? std::size_t(width()) * height() * 3 / 2 : std::size_t(width()) * height() * 4;
        }

        // Writes the frame into `output` (output_size() bytes); an error for
        // a frame it cannot read, which the caller drops.
        Result<void> convert(
            std::span<std::uint8_t const> input, std::uint32_t input_stride, std::span<std::byte> output)
        {
            // Both branches below fill in the same description of the source picture for the
            // scaler. YUYV is packed, so it uses plane 0 and leaves the others null.
            std::uint8_t const* planes[4] = {};
            int strides[4] = {};
            AVPixelFormat source_format = AV_PIX_FMT_YUYV422;
            int source_width = static_cast<int>(width());
            int source_height = static_cast<int>(height());
            if (m_decoder) {
                // The decoder reads a little past the end of its input: give
                // it a padded copy rather than the edge of the mapping.
                m_input.assign(input.begin(), input.end());
                // The padding is zeroed and not counted in the packet's size. The vector is a
                // member so that its storage is reused from frame to frame.
                m_input.resize(input.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
                m_packet->data = m_input.data();
                m_packet->size = static_cast<int>(input.size());
                // Each MJPEG frame stands on its own, so one packet is expected to give one
                // picture right away. Receiving drops the previous picture from `m_frame`, which
                // lets the same object serve every call.
                if (avcodec_send_packet(m_decoder.get(), m_packet.get()) < 0
                    || avcodec_receive_frame(m_decoder.get(), m_frame.get()) < 0)
                    return Error("Failed to decode an MJPEG frame");
                for (int i = 0; i < 4; ++i) {
                    planes[i] = m_frame->data[i];
                    strides[i] = m_frame->linesize[i];
                }
                // The JPEG data decides its own chroma layout and size, so the scaler is told what
                // was decoded and not what was negotiated. A picture of another size is scaled to
                // the configured one.
                source_format = static_cast<AVPixelFormat>(m_frame->format);
                source_width = m_frame->width;
                source_height = m_frame->height;
            } else {
                // The scaler reads `height` full rows and knows nothing of where the mapping ends,
                // so a short frame has to be turned away first. 640x480 at 1280 bytes a row needs
                // 614400 bytes.
                if (input.size() < std::size_t(input_stride) * height())
                    return Error(fmt::format("Short YUYV frame: {} bytes", input.size()));
                planes[0] = input.data();
                strides[0] = static_cast<int>(input_stride);
            }
            // sws_getCachedContext takes over the old context and either returns it, if the
            // parameters still match, or frees it and makes a new one. It has to be released from
            // the unique_ptr first, or reset() would free a context that is still in use or
            // already gone.
            m_scaler.reset(sws_getCachedContext(m_scaler.release(), source_width, source_height, source_format,
                static_cast<int>(width()), static_cast<int>(height()), nv12() ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA,
                SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!m_scaler)
                return Error("Failed to make a scaler for the camera's frames");
            auto* out = reinterpret_cast<std::uint8_t*>(output.data());
            // Chroma follows directly after width * height bytes of luma, which is the split
            // CameraVideoSample makes from bytes_per_row() and the height. BGRA fills one plane.
            std::uint8_t* out_planes[4] = { out, nv12() ? out + std::size_t(width()) * height() : nullptr };
            int out_strides[4] = { static_cast<int>(bytes_per_row()), nv12() ? static_cast<int>(width()) : 0 };
            sws_scale(m_scaler.get(), planes, strides, 0, source_height, out_planes, out_strides);
            return {};
        }

    private:
        bool nv12() const { return std::holds_alternative<sample::video_format::NV12>(m_configuration.output); }
        std::uint32_t width() const { return m_configuration.mode.width; }
        std::uint32_t height() const { return m_configuration.mode.height; }

        CameraConfiguration m_configuration {};
        std::unique_ptr<AVCodecContext, CodecRelease> m_decoder;
        std::unique_ptr<AVPacket, CodecRelease> m_packet;
        std::unique_ptr<AVFrame, CodecRelease> m_frame;
        std::unique_ptr<SwsContext, CodecRelease> m_scaler;
        std::vector<std::uint8_t> m_input;
    };

    // An opened device with its format set and its buffers mapped.
    struct Stream {
        v4l2::DeviceFd device;
        CameraConfiguration configuration;
        // The stride the driver reported for its own buffers. It is the converter's input stride,
        // or the sample's stride when the frame is native.
        std::uint32_t bytes_per_row;
        // Looked up by the index the driver returns with each frame, so the order must stay the
        // one in which they were queried.
        std::vector<Mapping> buffers;
        std::unique_ptr<Converter> converter; // for a converted configuration
        std::uint64_t dropped { 0 }; // frames dropped so far, warned of once
    };

    // Runs on the creating thread, so a failure is returned from create_camera_session and does
    // not pass through a running session. The order is fixed: the format decides how large the
    // buffers are, so it is set before they are requested, and a buffer's length and offset must
    // be queried before it can be mapped. On an early return the stream unmaps what it has so far.
    Result<Stream> open_stream(NativeCameraSource const& camera, CameraConfiguration const& configuration)
    {
        ZV_TRY(auto device, v4l2::DeviceFd::open(camera.node()));
        // Kept as a plain number because `device` is moved into the stream below while the loop
        // still needs the descriptor.
        int const fd = device.get();
        v4l2_format format {};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = configuration.mode.width;
        format.fmt.pix.height = configuration.mode.height;
        format.fmt.pix.pixelformat = configuration.mode.fourcc;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (v4l2::call(fd, VIDIOC_S_FMT, &format) < 0)
            return Error::from_errno("Failed to set the camera's format", errno);
        // The driver may report success and still write back other values than those asked for.
        // Converter and samples are built from the requested mode, so a changed size or pixel
        // format is refused, while the stride is taken as the driver gives it.
        if (format.fmt.pix.pixelformat != configuration.mode.fourcc || format.fmt.pix.width != configuration.mode.width
            || format.fmt.pix.height != configuration.mode.height)
            return Error("The camera refused the format " + configuration.text());
        v4l2_streamparm parameters {};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // This is a duration, the inverse of the rate: 30 frames a second is { 1, 30 }. The rate
        // is not zero, as choose_camera_configuration skips such modes.
        parameters.parm.capture.timeperframe = { 1, configuration.mode.framerate };
        (void)v4l2::call(fd, VIDIOC_S_PARM, &parameters); // a camera with one rate may refuse it

        v4l2_requestbuffers request {};
        request.count = buffer_count;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (v4l2::call(fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
            return Error::from_errno("Failed to request the camera's buffers", errno);
        Stream stream { std::move(device), configuration, format.fmt.pix.bytesperline, {}, {} };
        for (std::uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer {};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (v4l2::call(fd, VIDIOC_QUERYBUF, &buffer) < 0)
                return Error::from_errno("Failed to query a camera buffer", errno);
            void* address = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
            if (address == MAP_FAILED)
                return Error::from_errno("Failed to map a camera buffer", errno);
            stream.buffers.emplace_back(address, MappingRelease { buffer.length });
            // Each buffer is queued before streaming starts, so the driver has somewhere to write
            // its first frames. The mapping already belongs to the stream, so a failure here still
            // unmaps it.
            if (v4l2::call(fd, VIDIOC_QBUF, &buffer) < 0)
                return Error::from_errno("Failed to queue a camera buffer", errno);
        }
        if (!configuration.native) {
            ZV_TRY(stream.converter, Converter::create(configuration));
        }
        return stream;
    }

    // What the worker uses, moved into its thread as one value so that it never reaches back into
    // the CameraSession. Both sides hold `signals`.
    struct CameraSessionState {
        CaptureSourcePtr source;
        std::string name;
        Stream stream;
        std::shared_ptr<Signals> signals;
        rt::BroadcastSender<CapturePacket> frames;
        rt::BroadcastSender<CaptureErrorPacket> errors;
        shared_pool::ProducerPool pool;
    };

    // The driver's stamp is used if it is on the monotonic clock. With any other kind the frame
    // gets the time at which it is handled here.
    Result<time::Time> frame_time(v4l2_buffer const& buffer)
    {
        if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
            return time::now();
        // Widened to 128 bits before the multiplication, so the nanoseconds cannot overflow on the
        // way. A stamp of 12 s and 345678 us becomes 12345678000 ns.
        return time::from_nanos(
            static_cast<__int128>(buffer.timestamp.tv_sec) * 1'000'000'000 + __int128(buffer.timestamp.tv_usec) * 1000);
    }

    // The frame in a pool buffer, or nothing for a frame that is dropped.
    Result<std::shared_ptr<CameraVideoSample const>> take_frame(CameraSessionState& state, v4l2_buffer const& buffer)
    {
        // There are three outcomes: a sample, a null pointer for a picture that is skipped, and an
        // error, which ends the session. An unreadable or short picture is skipped; a failed pool
        // allocation is an error.
        auto& stream = state.stream;
        auto const& mode = stream.configuration.mode;
        // `bytesused` is what was written for this frame and can be less than the mapping's
        // length, as with compressed frames. The span is good until the buffer is queued again, so
        // both paths below copy out of it before they return.
        std::span<std::uint8_t const> const payload(
            static_cast<std::uint8_t const*>(stream.buffers[buffer.index].get()), buffer.bytesused);
        ZV_TRY(auto time, frame_time(buffer));
        if (stream.converter) {
            ZV_TRY(
                auto pooled, state.pool.allocate(stream.converter->output_size()), "Failed to allocate shared buffer");
            if (auto converted = stream.converter->convert(payload, stream.bytes_per_row, pooled->data_mut());
                !converted) {
                // Warns for the first drop of the stream and only counts later ones, so a camera
                // with many bad frames does not flood the log. The short-frame check below uses
                // the same counter.
                if (state.stream.dropped++ == 0)
                    ZV_WARN(camera_session_target, "Dropped a camera frame: {}", converted.error().to_string());
                return std::shared_ptr<CameraVideoSample const> {};
            }
            return std::make_shared<CameraVideoSample const>(std::move(pooled), time, mode.width, mode.height,
                stream.converter->bytes_per_row(), stream.configuration.output);
        }
        bool const nv12 = std::holds_alternative<sample::video_format::NV12>(stream.configuration.output);
        // NV12 has half as many chroma rows as luma rows: 1080 lines make 1620 rows, or 3110400
        // bytes at 1920 bytes a row. Full strides are counted because the copy keeps the driver's
        // padding.
        std::size_t const rows = nv12 ? std::size_t(mode.height) * 3 / 2 : mode.height;
        std::size_t const expected = rows * stream.bytes_per_row;
        if (payload.size() < expected) {
            // Planes must not reach past what the camera wrote.
            if (state.stream.dropped++ == 0)
                ZV_WARN(camera_session_target, "Dropped a short {} frame: {} bytes, {} expected",
                    sample::format_name(stream.configuration.output), payload.size(), expected);
            return std::shared_ptr<CameraVideoSample const> {};
        }
        ZV_TRY(auto pooled, state.pool.allocate(expected), "Failed to allocate shared buffer");
        // Copied even though the format already fits, because the driver may overwrite its buffer
        // once it is queued again, while receivers can still be holding the sample.
        std::memcpy(pooled->data_mut().data(), payload.data(), expected);
        return std::make_shared<CameraVideoSample const>(
            std::move(pooled), time, mode.width, mode.height, stream.bytes_per_row, stream.configuration.output);
    }

    // Waits for the start; false when the session was released first.
    bool wait_for_start(Signals& signals)
    {
        std::unique_lock lock(signals.mutex);
        // The condition is tested before sleeping, so a start sent before the thread got here is
        // not lost.
        signals.changed.wait(lock, [&] { return signals.messages > 0 || signals.released; });
        // Messages count before the release: if both are there, the start is taken and the capture
        // loop then ends at its first check.
        if (signals.messages == 0)
            return false;
        // Takes just the start. A stop that was sent early stays counted, and the capture loop
        // finds it.
        --signals.messages;
        return true;
    }

    // Success means an ordinary end: a stop, a release, or nobody left to receive frames.
    // camera_session_main logs and broadcasts any error.
    Result<void> run_camera_session(CameraSessionState& state)
    {
        if (!wait_for_start(*state.signals))
            return Error("receiving on a closed channel");
        int const fd = state.stream.device.get();
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (v4l2::call(fd, VIDIOC_STREAMON, &type) < 0)
            return Error::from_errno("Failed to start the camera's stream", errno);
        for (;;) {
            ZV_TRY(auto woken, state.signals->wake.wait_with(fd), "Failed to wait for a camera frame");
            {
                std::lock_guard lock(state.signals->mutex);
                // Checked before the cause of the wake-up, so a stop wins over a frame that is
                // ready at the same moment.
                if (state.signals->released || state.signals->messages > 0) {
                    ZV_DEBUG(camera_session_target, "Capture session closed");
                    return {};
                }
            }
            if (woken != platform::WakeEvent::Woken::Input)
                continue;
            v4l2_buffer buffer {};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (v4l2::call(fd, VIDIOC_DQBUF, &buffer) < 0) {
                // No filled buffer after all, which is not a failure: wait again.
                if (errno == EAGAIN)
                    continue;
                return Error::from_errno("Failed to read sample", errno).context("Failed to read frame");
            }
            auto frame = take_frame(state, buffer);
            // Queued again before the frame's result is looked at, so a dropped frame gives its
            // buffer back too. Otherwise each drop would cost the driver one of its few buffers,
            // until none was left to fill.
            if (v4l2::call(fd, VIDIOC_QBUF, &buffer) < 0)
                return Error::from_errno("Failed to queue a camera buffer", errno).context("Failed to read frame");
            if (!frame)
                return std::move(frame).error().context("Failed to read frame");
            if (!frame.value())
                continue;
            // Nobody listens any more: the capture is being torn down.
            if (!state.frames.send({ sample::VideoSamplePtr(std::move(frame).value()), state.source }))
                return {};
        }
    }

    // The thread's body. It takes `state` by value, so the device, the mappings and the senders
    // live as long as this call.
    void camera_session_main(CameraSessionState state)
    {
        platform::set_current_thread_name("camera-capture-" + state.name);
        auto result = run_camera_session(state);
        {
            std::lock_guard lock(state.signals->mutex);
            // Set before the error is reported, so that a start() or stop() from here on fails to
            // send. The block ends first because logging and broadcasting need no lock.
            state.signals->ended = true;
        }
        if (!result) {
            ZV_ERROR(camera_session_target, "Failed to run camera capture: {}", result.error().to_string());
            auto sent = state.errors.send({ std::make_shared<Error const>(result.error()), state.source });
            if (!sent)
                ZV_ERROR(camera_session_target, "Failed to send error packet: {}", sent.error().to_string());
        }
    }

    // The caller's handle to one capture thread. A session runs once, from waiting to capturing to
    // ended, and cannot be started again after that.
    class CameraSession final : public CaptureSession {
    public:
        // The thread may be running before this constructor returns. It works on its own `state`
        // and its own reference to the signals, so it does not depend on this object being
        // complete.
        CameraSession(std::shared_ptr<Signals> signals, CameraSessionState state)
            : m_signals(std::move(signals))
            , m_thread(camera_session_main, std::move(state))
        {
        }
        // Closes the channel and waits for the thread, which ends at once
        // (a frame being read is finished first).
        ~CameraSession() override
        {
            // Must come before the join: a thread still waiting for its start or for a frame would
            // otherwise never return, and the join would block for good.
            m_signals->release();
            m_thread.join();
        }
        // A message carries no kind, just its place in the count, so this must be the session's
        // first. A second call would end the capture.
        Result<void> start() override
        {
            if (!m_signals->send())
                return Error("Failed to send start signal");
            return {};
        }
        // Returns without waiting for the thread; the destructor does that. If the capture has
        // already ended by itself there is nothing left to stop, so the failed send is logged and
        // the call still succeeds.
        Result<void> stop() override
        {
            if (auto sent = m_signals->send(); !sent)
                ZV_ERROR(camera_session_target, "Failed to send stop signal: {}", sent.error().to_string());
            return {};
        }

    private:
        std::shared_ptr<Signals> m_signals;
        std::thread m_thread;
    };

    // The thread is started last, after each step that can return an error, so no such return
    // leaves a worker running.
    Result<std::unique_ptr<CaptureSession>> create_camera_session(CaptureOptions const& options,
        CameraCaptureOptions const& entry, rt::BroadcastSender<CapturePacket> frames,
        rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool pool)
    {
        ZV_TRY(auto camera, downcast<NativeCameraSource>(entry.source, "NativeCameraSource"));
        auto const context = "Failed to create camera from source: " + camera->name();
        auto configuration
            = choose_camera_configuration(camera->modes(), options.video_formats, entry.resolution, entry.framerate);
        if (!configuration)
            return std::move(configuration)
                .error()
                .context("Failed to configure format for camera. This may be due to the camera not supporting the "
                         "requested format")
                .context(context);
        ZV_INFO(camera_session_target, "Selected camera configuration: {}", configuration.value().text());
        ZV_TRY(auto stream, open_stream(*camera, configuration.value()), context);
        ZV_TRY(auto wake, platform::WakeEvent::create());
        auto signals = std::make_shared<Signals>(std::move(wake));
        // `signals` is copied into both places and not moved into either: the order in which
        // arguments are evaluated is not fixed, so a move could leave the other side with null.
        return std::unique_ptr<CaptureSession>(std::make_unique<CameraSession>(signals,
            CameraSessionState { entry.source, camera->name(), std::move(stream), signals, std::move(frames),
                std::move(errors), std::move(pool) }));
    }

}

// Each camera gets a session and a thread of its own. The senders and the pool are passed on
// without a move because every pass of the loop needs them again. A camera that fails does not end
// the loop: its error goes to session_or_failed and the next one is tried.
Result<Sessions> create_camera_sessions(CaptureOptions const& options, rt::BroadcastSender<CapturePacket> frames,
    rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool pool)
{
    Sessions sessions;
    for (auto const& entry : options.cameras)
        sessions.push_back(
            session_or_failed(create_camera_session(options, entry, frames, errors, pool), errors, entry.source));
    return sessions;
}

}
