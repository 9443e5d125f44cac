/*
 * Builds the live content that engine tests stream and takes it down again. The constructor writes
 * a PNG, shows it through an image source inside a scene on channel 0, and puts a generated tone
 * on channel 1. The tone is a private source type, registered on demand, whose thread pushes audio
 * from creation until libobs destroys the source.
 */
#include "TestScene.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <obs-module.h>
#include <util/platform.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// A source of our own that plays a steady tone in real time.
struct Tone {
    obs_source_t* source;
    std::atomic<bool> running{true};
    // Declared last so that source and running are initialised before the new thread reads them.
    std::thread thread;

    explicit Tone(obs_source_t* owner) : source(owner), thread([this] { play(); }) {}
    ~Tone()
    {
        // Clear the flag before joining, or play() would never leave its loop.
        running = false;
        thread.join();
    }

    void play()
    {
        constexpr uint32_t rate = 48000;
        constexpr uint32_t frames = 480; // 10 ms
        std::vector<float> samples(frames);
        uint64_t played = 0;
        const uint64_t start = os_gettime_ns();
        while (running) {
            // Phase counts from the first sample ever played: a block holds 4.4 periods, so
            // restarting at zero would click.
            for (uint32_t i = 0; i < frames; ++i)
                samples[i] = 0.3f * std::sin(2.0 * M_PI * 440.0 * double(played + i) / rate);
            obs_source_audio audio = {};
            audio.data[0] = reinterpret_cast<const uint8_t*>(samples.data());
            audio.frames = frames;
            audio.speakers = SPEAKERS_MONO;
            audio.format = AUDIO_FORMAT_FLOAT;
            audio.samples_per_sec = rate;
            // Computed from the running total so rounding can't build up: after three blocks, 1440
            // samples give start + 30,000,000 ns.
            audio.timestamp = start + played * 1000000000ULL / rate;
            obs_source_output_audio(source, &audio);
            played += frames;
            // An absolute deadline keeps the time spent generating from adding drift.
            os_sleepto_ns(start + played * 1000000000ULL / rate);
        }
    }
};

const char* toneName(void*)
{
    return "Test tone";
}
void* toneCreate(obs_data_t*, obs_source_t* source)
{
    return new Tone(source);
}
void toneDestroy(void* data)
{
    delete static_cast<Tone*>(data);
}

// Registered with each engine: a restarted libobs forgets its types.
const char* registerTone()
{
    constexpr const char* id = "quorvel_test_tone";
    if (obs_source_get_display_name(id))
        return id;
    obs_source_info info = {};
    info.id = id;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_AUDIO;
    info.get_name = toneName;
    info.create = toneCreate;
    info.destroy = toneDestroy;
    obs_register_source(&info);
    return id;
}

} // namespace

TestScene::TestScene(const std::string& folder)
{
    const std::string picturePath = folder + "/picture.png";
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    QPainter painter(&image);
    painter.fillRect(80, 60, 240, 160, QColor(240, 200, 40));
    painter.end();
    image.save(QString::fromStdString(picturePath));

    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "file", picturePath.c_str());
    picture = obs_source_create("image_source", "picture", settings, nullptr);
    scene = obs_scene_create("scene");
    obs_scene_add(scene, picture);
    obs_set_output_source(0, obs_scene_get_source(scene));

    tone = obs_source_create(registerTone(), "tone", nullptr, nullptr);
    obs_set_output_source(1, tone);
}

TestScene::~TestScene()
{
    // Channels hold their own references, so clear them before the members release theirs.
    obs_set_output_source(0, nullptr);
    obs_set_output_source(1, nullptr);
}
