/*
 * Draws a caption as a libobs video source, from text typed in the settings or read from a file. A
 * settings update, or a change of the file's time seen by the tick, leads to redraw, which
 * rasterizes the text in memory and then swaps the texture. Rendering just draws the texture that
 * is there, so an empty or failed picture shows nothing and has a size of 0 by 0. The callbacks
 * share one text_source, made in create and freed in destroy.
 */
#include "Guard.h"
#include "text-raster.h"

#include <obs-module.h>
#include <util/platform.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

using quorvel::obs::guarded;
using quorvel::text::TextStyle;

namespace {

constexpr const char* kFont = "font";
constexpr const char* kText = "text";
constexpr const char* kFromFile = "from_file";
constexpr const char* kTextFile = "text_file";
constexpr const char* kColor1 = "color1";
constexpr const char* kColor2 = "color2";
constexpr const char* kOutline = "outline";
constexpr const char* kDropShadow = "drop_shadow";
constexpr const char* kWordWrap = "word_wrap";
constexpr const char* kCustomWidth = "custom_width";

constexpr const char* kDefaultFace = "Noto Sans CJK SC";
constexpr int kDefaultSize = 32;     // the text dialog shows a size of 0 as 32 too
// One second, so the file's time is not asked for on every frame.
constexpr uint64_t kFileCheckNs = 1000000000ULL;
constexpr size_t kMaxFileBytes = 1 << 20; // a text source is a caption, not a book

// update and tick run on the video thread (libobs defers video sources'
// updates to the tick); render on the graphics thread. The texture is only
// replaced and drawn inside the graphics context.
struct text_source {
    obs_source_t* source = nullptr;
    TextStyle style;
    std::string typed;
    bool fromFile = false;
    std::string filePath;
    // The file's time at the last look; 0 when it could not be read or the text is typed.
    time_t fileTime = 0;
    uint64_t sinceCheckNs = 0;

    // Null when there is nothing to draw; width and height are then 0.
    gs_texture_t* texture = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A file that can't be read counts as time 0, so its vanishing and its return both show as a
// change.
time_t modified_time(const std::string& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

std::string read_text_file(text_source* context)
{
    std::ifstream in(context->filePath, std::ios::binary);
    if (!in) {
        blog(LOG_WARNING, "[text_ft2_source '%s'] cannot read text file '%s'", obs_source_get_name(context->source),
             context->filePath.c_str());
        return {};
    }
    // Takes the limit of 1048576 bytes up front and then cuts to what was read; the rest of a
    // longer file is ignored. A character split by the cut is drawn as replacement marks.
    std::string text(kMaxFileBytes, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    // The byte order mark some editors put before UTF-8 would otherwise be decoded as a character
    // of the text.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // Editors end a file with a line break, which layoutLines would turn into an empty last line
    // and a taller picture.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

void redraw(text_source* context)
{
    const std::string text = context->fromFile ? read_text_file(context) : context->typed;
    std::string error;
    // Drawn before the graphics context is entered, so the render thread is held up just for the
    // swap, not for the slow font work.
    const auto picture = quorvel::text::rasterizeText(text, context->style, &error);
    if (!error.empty())
        blog(LOG_WARNING, "[text_ft2_source '%s'] %s", obs_source_get_name(context->source), error.c_str());

    obs_enter_graphics();
    // Destroying null is allowed, so the first draw needs no check. The old texture goes even when
    // the new picture is empty: that is how clearing the text clears the screen.
    gs_texture_destroy(context->texture);
    context->texture = nullptr;
    // The size is set again only once a texture exists, so it never describes one that is missing.
    context->width = context->height = 0;
    if (!picture.rgba.empty()) {
        const uint8_t* planes[] = {picture.rgba.data()};
        context->texture = gs_texture_create(picture.width, picture.height, GS_RGBA, 1, planes, 0);
        if (context->texture) {
            context->width = picture.width;
            context->height = picture.height;
        }
    }
    obs_leave_graphics();
}

const char* text_get_name(void*)
{
    return obs_module_text("TextFreetype2");
}

void text_update(void* data, obs_data_t* settings)
{
    guarded("text_ft2_source update", [&] {
        auto* context = static_cast<text_source*>(data);
        // Returns a reference of our own, or null when there is no font; the release below
        // balances it and accepts null.
        obs_data_t* font = obs_data_get_obj(settings, kFont);
        context->style.face = font ? obs_data_get_string(font, "face") : "";
        if (context->style.face.empty())
            context->style.face = kDefaultFace;
        context->style.size = font ? int(obs_data_get_int(font, "size")) : 0;
        if (context->style.size <= 0)
            context->style.size = kDefaultSize;
        context->style.flags = font ? obs_data_get_int(font, "flags") : 0;
        obs_data_release(font);

        context->style.color1 = uint32_t(obs_data_get_int(settings, kColor1));
        context->style.color2 = uint32_t(obs_data_get_int(settings, kColor2));
        context->style.outline = obs_data_get_bool(settings, kOutline);
        context->style.dropShadow = obs_data_get_bool(settings, kDropShadow);
        // 0 turns wrapping off in layoutLines, so a custom width of 0 does the same as the switch.
        context->style.wrapWidth =
            obs_data_get_bool(settings, kWordWrap) ? int(obs_data_get_int(settings, kCustomWidth)) : 0;

        context->typed = obs_data_get_string(settings, kText);
        context->fromFile = obs_data_get_bool(settings, kFromFile);
        context->filePath = obs_data_get_string(settings, kTextFile);
        // Noted before redraw reads the file: a write that follows in a later second still shows
        // as a change at the next look.
        context->fileTime = context->fromFile ? modified_time(context->filePath) : 0;
        redraw(context);
    });
}

void* text_create(obs_data_t* settings, obs_source_t* source)
{
    return guarded("text_ft2_source create", [&]() -> void* {
        auto* context = new text_source;
        // The source must be set before the update, whose warnings ask libobs for its name.
        context->source = source;
        text_update(context, settings);
        return context;
    });
}

void text_destroy(void* data)
{
    auto* context = static_cast<text_source*>(data);
    obs_enter_graphics();
    gs_texture_destroy(context->texture);
    obs_leave_graphics();
    delete context;
}

uint32_t text_width(void* data)
{
    return static_cast<text_source*>(data)->width;
}

uint32_t text_height(void* data)
{
    return static_cast<text_source*>(data)->height;
}

void text_render(void* data, gs_effect_t*)
{
    auto* context = static_cast<text_source*>(data);
    if (!context->texture)
        return;
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_blend_state_push();
    // The picture's colours are already multiplied by alpha. Half-transparent white is stored as
    // 128 and added as it is; a source-alpha factor would halve it again to 64 and darken the soft
    // edges.
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), context->texture);
    while (gs_effect_loop(effect, "Draw"))
        gs_draw_sprite(context->texture, 0, context->width, context->height);
    gs_blend_state_pop();
}

// A text read from a file follows the file when it changes.
void text_tick(void* data, float seconds)
{
    guarded("text_ft2_source tick", [&] {
        auto* context = static_cast<text_source*>(data);
        if (!context->fromFile)
            return;
        // At 60 frames a second each tick adds about 16.7 million, so the file is looked at about
        // every 60 frames.
        context->sinceCheckNs += uint64_t(seconds * 1e9);
        if (context->sinceCheckNs < kFileCheckNs)
            return;
        context->sinceCheckNs = 0;
        const time_t now = modified_time(context->filePath);
        // Any difference counts, not just a newer time, so an older file put in its place is drawn
        // too. A missing file stays at 0 and is thus warned about once, not every second.
        if (now != context->fileTime) {
            context->fileTime = now;
            redraw(context);
        }
    });
}

// Shows the typed text or the file path, whichever is in use. Returning true makes the dialog lay
// out its fields again.
bool from_file_changed(obs_properties_t* props, obs_property_t*, obs_data_t* settings)
{
    const bool fromFile = obs_data_get_bool(settings, kFromFile);
    obs_property_set_visible(obs_properties_get(props, kText), !fromFile);
    obs_property_set_visible(obs_properties_get(props, kTextFile), fromFile);
    return true;
}

bool word_wrap_changed(obs_properties_t* props, obs_property_t*, obs_data_t* settings)
{
    obs_property_set_visible(obs_properties_get(props, kCustomWidth), obs_data_get_bool(settings, kWordWrap));
    return true;
}

obs_properties_t* text_properties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_font(props, kFont, obs_module_text("Font"));
    obs_property_t* fromFile = obs_properties_add_bool(props, kFromFile, obs_module_text("ReadFromFile"));
    obs_property_set_modified_callback(fromFile, from_file_changed);
    obs_properties_add_text(props, kText, obs_module_text("Text"), OBS_TEXT_MULTILINE);
    obs_properties_add_path(props, kTextFile, obs_module_text("TextFile"), OBS_PATH_FILE,
                            obs_module_text("TextFileFilter"), nullptr);
    obs_properties_add_color(props, kColor1, obs_module_text("Color1"));
    obs_properties_add_color(props, kColor2, obs_module_text("Color2"));
    obs_properties_add_bool(props, kOutline, obs_module_text("Outline"));
    obs_properties_add_bool(props, kDropShadow, obs_module_text("DropShadow"));
    obs_property_t* wrap = obs_properties_add_bool(props, kWordWrap, obs_module_text("WordWrap"));
    obs_property_set_modified_callback(wrap, word_wrap_changed);
    // In pixels, the unit layoutLines measures in.
    obs_properties_add_int(props, kCustomWidth, obs_module_text("CustomWidth"), 0, 4096, 1);
    return props;
}

void text_defaults(obs_data_t* settings)
{
    obs_data_t* font = obs_data_create();
    obs_data_set_default_string(font, "face", kDefaultFace);
    obs_data_set_default_string(font, "style", "");
    obs_data_set_default_int(font, "size", kDefaultSize);
    obs_data_set_default_int(font, "flags", 0);
    obs_data_set_default_obj(settings, kFont, font);
    // The settings hold their own reference to the default font by now; this gives up ours.
    obs_data_release(font);

    // Opaque white at both ends, so the gradient is one plain colour until the user changes one of
    // them.
    obs_data_set_default_int(settings, kColor1, 0xFFFFFFFF);
    obs_data_set_default_int(settings, kColor2, 0xFFFFFFFF);
    obs_data_set_default_bool(settings, kOutline, false);
    obs_data_set_default_bool(settings, kDropShadow, false);
    obs_data_set_default_bool(settings, kWordWrap, false);
    obs_data_set_default_int(settings, kCustomWidth, 0);
    obs_data_set_default_bool(settings, kFromFile, false);
}

} // namespace

// Filled in before the module is loaded, as a global; text-module.cpp registers it by this name.
struct obs_source_info text_ft2_source_info = [] {
    obs_source_info info = {};
    info.id = "text_ft2_source";
    info.type = OBS_SOURCE_TYPE_INPUT;
    // Custom draw tells libobs that text_render starts an effect itself; without it libobs would
    // already have one running.
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = text_get_name;
    info.create = text_create;
    info.destroy = text_destroy;
    info.update = text_update;
    info.get_width = text_width;
    info.get_height = text_height;
    info.video_render = text_render;
    info.video_tick = text_tick;
    info.get_properties = text_properties;
    info.get_defaults = text_defaults;
    info.icon_type = OBS_ICON_TYPE_TEXT;
    return info;
}();
