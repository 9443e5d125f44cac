/*
 * Removes a key colour from a video source with a shader and can fade what remains. Settings are
 * turned into shader-ready floats once per change in chroma_key_update, and chroma_key_render only
 * hands those stored values to the effect for each frame. Creation loads the effect before it
 * applies the settings, and a filter whose effect fails to load is destroyed at once, so render
 * can rely on having one. The callbacks reach OBS through the struct at the end.
 */
#include "Guard.h"

#include <graphics/vec2.h>
#include <obs-module.h>

#include <cstring>

using quorvel::obs::guarded;

namespace {

// These keys link defaults, properties and update, and OBS stores users' values under them.
// Renaming one makes saved settings fall back to the default.
constexpr const char* kOpacity = "opacity";
constexpr const char* kKeyColorType = "key_color_type";
constexpr const char* kKeyColor = "key_color";
constexpr const char* kSimilarity = "similarity";
constexpr const char* kSmoothness = "smoothness";
constexpr const char* kSpill = "spill";

struct chroma_key_filter {
    // Borrowed from OBS: the filter passes it back when drawing and does not release it.
    obs_source_t* context = nullptr;
    gs_effect_t* effect = nullptr;
    // The parameter handles belong to the effect and go away with it, so destroy frees only the
    // effect.
    gs_eparam_t* opacity_param = nullptr;
    gs_eparam_t* key_chroma_param = nullptr;
    gs_eparam_t* similarity_param = nullptr;
    gs_eparam_t* smoothness_param = nullptr;
    gs_eparam_t* spill_param = nullptr;

    // Written by update (any thread), read by render (graphics thread); each
    // is one aligned float, and a frame drawn with half-new values is harmless.
    float opacity = 1.0f;
    // Holds Cb in x and Cr in y, each shifted so that 0.5 means no colour.
    vec2 key_chroma = {};
    float similarity = 0.4f;
    float smoothness = 0.08f;
    float spill = 0.1f;
};

// Colours in settings are 0xAABBGGRR.
uint32_t key_color_of(obs_data_t* settings)
{
    const char* type = obs_data_get_string(settings, kKeyColorType);
    if (std::strcmp(type, "blue") == 0)
        return 0xFF0000;
    if (std::strcmp(type, "magenta") == 0)
        return 0xFF00FF;
    if (std::strcmp(type, "custom") == 0)
        return uint32_t(obs_data_get_int(settings, kKeyColor));
    // Green is also the answer for an empty or unknown type, so update gets a usable colour
    // whatever the settings hold.
    return 0x00FF00;
}

// Drops brightness and keeps only the two colour-difference values, so light and dark shades of a
// hue lie closer together than in RGB. Each row's weights sum to zero, which puts every grey at
// (0.5, 0.5). Pure green, 0x00FF00, gives x = 0.5 - 0.331264 = 0.168736 and y = 0.5 - 0.418688 =
// 0.081312. The alpha byte is ignored.
vec2 chroma_of(uint32_t color)
{
    const float r = float(color & 0xFF) / 255.0f;
    const float g = float((color >> 8) & 0xFF) / 255.0f;
    const float b = float((color >> 16) & 0xFF) / 255.0f;
    vec2 chroma;
    chroma.x = -0.168736f * r - 0.331264f * g + 0.5f * b + 0.5f;
    chroma.y = 0.5f * r - 0.418688f * g - 0.081312f * b + 0.5f;
    return chroma;
}

const char* chroma_key_name(void*)
{
    return obs_module_text("ChromaKeyFilter");
}

void chroma_key_update(void* data, obs_data_t* settings)
{
    auto* filter = static_cast<chroma_key_filter*>(data);
    long long opacity = obs_data_get_int(settings, kOpacity);
    // Clamped before the conversion, so a stored 150 becomes 100 and then 1.0, and -5 becomes 0.
    opacity = opacity < 0 ? 0 : opacity > 100 ? 100 : opacity;
    filter->opacity = float(opacity) / 100.0f;
    filter->key_chroma = chroma_of(key_color_of(settings));
    // Settings hold whole thousandths because the sliders are integers: 400 becomes 0.4.
    filter->similarity = float(obs_data_get_int(settings, kSimilarity)) / 1000.0f;
    filter->smoothness = float(obs_data_get_int(settings, kSmoothness)) / 1000.0f;
    filter->spill = float(obs_data_get_int(settings, kSpill)) / 1000.0f;
}

// Also serves as the cleanup path of a failed create, which is why the effect may be null here.
void chroma_key_destroy(void* data)
{
    auto* filter = static_cast<chroma_key_filter*>(data);
    if (filter->effect) {
        // GPU objects may only be destroyed inside the graphics context, and this callback enters
        // it for itself.
        obs_enter_graphics();
        gs_effect_destroy(filter->effect);
        obs_leave_graphics();
    }
    delete filter;
}

void* chroma_key_create(obs_data_t* settings, obs_source_t* context)
{
    return guarded("chroma_key_create", [&]() -> void* {
        auto* filter = new chroma_key_filter;
        filter->context = context;

        char* path = obs_module_file("chroma_key.effect");
        obs_enter_graphics();
        char* errors = nullptr;
        // A null path means the module's data file was not found. The load is then skipped and
        // errors stays null, which the log message below reports as "file not found".
        filter->effect = path ? gs_effect_create_from_file(path, &errors) : nullptr;
        if (filter->effect) {
            // Looked up once here so that render needs no search by name per frame. The strings
            // must match the uniform names in chroma_key.effect.
            filter->opacity_param = gs_effect_get_param_by_name(filter->effect, "opacity");
            filter->key_chroma_param = gs_effect_get_param_by_name(filter->effect, "key_chroma");
            filter->similarity_param = gs_effect_get_param_by_name(filter->effect, "similarity");
            filter->smoothness_param = gs_effect_get_param_by_name(filter->effect, "smoothness");
            filter->spill_param = gs_effect_get_param_by_name(filter->effect, "spill");
        }
        obs_leave_graphics();

        if (!filter->effect) {
            // Logged before the two strings are freed, since the message reads both.
            blog(LOG_ERROR, "[chroma_key_filter] cannot load effect '%s': %s", path ? path : "chroma_key.effect",
                 errors ? errors : "file not found");
            bfree(errors);
            bfree(path);
            chroma_key_destroy(filter);
            return nullptr;
        }
        // The effect can load and still leave compiler messages, so errors is freed on success
        // too. bfree accepts null.
        bfree(errors);
        bfree(path);
        // Fills the values from the settings before OBS can draw with the new filter.
        chroma_key_update(filter, settings);
        return filter;
    });
}

void chroma_key_render(void* data, gs_effect_t*)
{
    auto* filter = static_cast<chroma_key_filter*>(data);
    // On false there is nothing to finish: the matching end call belongs only to a begin that
    // returned true.
    if (!obs_source_process_filter_begin(filter->context, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING))
        return;
    // Parameters are set between begin and end because the end call does the drawing and uses
    // whatever the effect holds by then.
    gs_effect_set_float(filter->opacity_param, filter->opacity);
    gs_effect_set_vec2(filter->key_chroma_param, &filter->key_chroma);
    gs_effect_set_float(filter->similarity_param, filter->similarity);
    gs_effect_set_float(filter->smoothness_param, filter->smoothness);
    gs_effect_set_float(filter->spill_param, filter->spill);

    gs_blend_state_push();
    // The source colour is added without scaling by alpha, so this blend expects premultiplied
    // shader output. The push and pop keep it from leaking into later draws.
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    obs_source_process_filter_end(filter->context, filter->effect, 0, 0);
    gs_blend_state_pop();
}

// Shows the colour picker only for the "custom" type, the one case in which key_color_of reads it.
// Returning true makes OBS rebuild the dialog so that the change is seen.
bool key_color_type_changed(obs_properties_t* props, obs_property_t*, obs_data_t* settings)
{
    const bool custom = std::strcmp(obs_data_get_string(settings, kKeyColorType), "custom") == 0;
    obs_property_set_visible(obs_properties_get(props, kKeyColor), custom);
    return true;
}

obs_properties_t* chroma_key_properties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_property_t* type = obs_properties_add_list(props, kKeyColorType, obs_module_text("KeyColorType"),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    // The last argument is the stored value that key_color_of compares, so it must stay
    // untranslated; only the label goes through the locale.
    obs_property_list_add_string(type, obs_module_text("Green"), "green");
    obs_property_list_add_string(type, obs_module_text("Blue"), "blue");
    obs_property_list_add_string(type, obs_module_text("Magenta"), "magenta");
    obs_property_list_add_string(type, obs_module_text("CustomColor"), "custom");
    obs_property_set_modified_callback(type, key_color_type_changed);

    obs_properties_add_color(props, kKeyColor, obs_module_text("KeyColor"));
    // The range 1 to 1000 reaches the shader as 0.001 to 1.0, while opacity below is in percent.
    obs_properties_add_int_slider(props, kSimilarity, obs_module_text("Similarity"), 1, 1000, 1);
    obs_properties_add_int_slider(props, kSmoothness, obs_module_text("Smoothness"), 1, 1000, 1);
    obs_properties_add_int_slider(props, kSpill, obs_module_text("Spill"), 1, 1000, 1);
    obs_properties_add_int_slider(props, kOpacity, obs_module_text("Opacity"), 0, 100, 1);
    return props;
}

// Once scaled by update, these equal the struct's initial values, for example 80 / 1000 = 0.08.
// Change both together.
void chroma_key_defaults(obs_data_t* settings)
{
    obs_data_set_default_int(settings, kOpacity, 100);
    obs_data_set_default_string(settings, kKeyColorType, "green");
    obs_data_set_default_int(settings, kKeyColor, 0x00FF00);
    obs_data_set_default_int(settings, kSimilarity, 400);
    obs_data_set_default_int(settings, kSmoothness, 80);
    obs_data_set_default_int(settings, kSpill, 100);
}

} // namespace

// Has external linkage, unlike the callbacks above, because filters-module.cpp refers to it by
// this name when it registers the filter.
struct obs_source_info chroma_key_filter_info = [] {
    obs_source_info info = {};
    info.id = "chroma_key_filter";
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = chroma_key_name;
    info.create = chroma_key_create;
    info.destroy = chroma_key_destroy;
    info.update = chroma_key_update;
    info.video_render = chroma_key_render;
    info.get_properties = chroma_key_properties;
    info.get_defaults = chroma_key_defaults;
    return info;
}();
