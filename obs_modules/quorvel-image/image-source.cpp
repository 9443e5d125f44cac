/*
 * Shows a picture file, including animated GIFs, as an OBS source. Each settings update stores the
 * path and reloads the file: the old picture is dropped, the new one is decoded into a local, and
 * only then is its texture made and published under the graphics context. Tick advances animations
 * and render draws the current texture. Until a texture exists the source reports zero size and
 * draws nothing.
 */
#include "FilePaths.h"
#include "Guard.h"

#include <graphics/image-file.h>
#include <obs-module.h>
#include <util/platform.h>

#include <string>

using quorvel::obs::guarded;

namespace {

constexpr const char* kFileKey = "file";

// Every touch of the picture happens inside the graphics context: the texture
// belongs to it, and holding it also keeps update (any thread), tick and
// render (graphics thread) apart.
struct image_source {
    obs_source_t* source = nullptr;
    std::string path;
    gs_image_file4_t image = {};
    // True only when a texture exists. It differs from the loaded flag inside image, which says
    // that the file was decoded.
    bool loaded = false;
};

void unload_image(image_source* context)
{
    // Nothing held yet (a new source): the graphics context may be busy for
    // a while, and the picture is read without it.
    if (!context->image.image3.image2.image.loaded)
        return;
    obs_enter_graphics();
    gs_image_file4_free(&context->image);
    // Clearing the struct drops the freed pointers and resets the flag tested above, so a second
    // unload returns early.
    context->image = {};
    context->loaded = false;
    obs_leave_graphics();
}

// Loads whatever path holds now. The old picture goes first, so an empty path or an unreadable
// file leaves the source blank instead of showing the previous image.
void load_image(image_source* context)
{
    unload_image(context);
    if (context->path.empty())
        return;

    // Decoding into a local keeps slow file reading outside the graphics context, which would
    // otherwise hold up rendering.
    gs_image_file4_t image = {};
    gs_image_file4_init(&image, context->path.c_str(), GS_IMAGE_ALPHA_PREMULTIPLY_SRGB);
    if (!image.image3.image2.image.loaded) {
        blog(LOG_WARNING, "[image_source '%s'] cannot read picture '%s'", obs_source_get_name(context->source),
             context->path.c_str());
        gs_image_file4_free(&image);
        return;
    }
    obs_enter_graphics();
    // Creates the texture from the decoded pixels, so it must follow a successful init and needs
    // the graphics context.
    gs_image_file4_init_texture(&image);
    // A plain struct copy that hands over the pointers: context now owns them, and the local must
    // not be freed.
    context->image = image;
    context->loaded = context->image.image3.image2.image.texture != nullptr;
    obs_leave_graphics();
}

const char* image_source_get_name(void*)
{
    return obs_module_text("ImageSource");
}

void image_source_update(void* data, obs_data_t* settings)
{
    guarded("image_source_update", [&] {
        auto* context = static_cast<image_source*>(data);
        context->path = obs_data_get_string(settings, kFileKey);
        load_image(context);
    });
}

void* image_source_create(obs_data_t* settings, obs_source_t* source)
{
    return guarded("image_source_create", [&]() -> void* {
        auto* context = new image_source;
        context->source = source;
        // The first load takes the same path as later changes, and needs source to be set already
        // because the warning in load_image uses its name.
        image_source_update(context, settings);
        return context;
    });
}

void image_source_destroy(void* data)
{
    auto* context = static_cast<image_source*>(data);
    // Must come before the delete, since the image struct holds raw resources that no destructor
    // releases.
    unload_image(context);
    delete context;
}

uint32_t image_source_width(void* data)
{
    auto* context = static_cast<image_source*>(data);
    return context->loaded ? context->image.image3.image2.image.cx : 0;
}

uint32_t image_source_height(void* data)
{
    auto* context = static_cast<image_source*>(data);
    return context->loaded ? context->image.image3.image2.image.cy : 0;
}

// Chooses its own effect and ignores the one passed in, in line with the OBS_SOURCE_CUSTOM_DRAW
// flag below.
void image_source_render(void* data, gs_effect_t*)
{
    auto* context = static_cast<image_source*>(data);
    if (!context->loaded)
        return;
    gs_texture_t* texture = context->image.image3.image2.image.texture;

    // The sRGB state is shared by everything drawn afterwards, so the old value is kept and put
    // back at the end.
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(true);
    gs_blend_state_push();
    // Matches the premultiplied alpha requested in load_image. Scaling by alpha again here would
    // darken translucent edges.
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    gs_eparam_t* param = gs_effect_get_param_by_name(obs_get_base_effect(OBS_EFFECT_DEFAULT), "image");
    gs_effect_set_texture_srgb(param, texture);
    while (gs_effect_loop(obs_get_base_effect(OBS_EFFECT_DEFAULT), "Draw"))
        gs_draw_sprite(texture, 0, context->image.image3.image2.image.cx, context->image.image3.image2.image.cy);
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(previous);
}

void image_source_tick(void* data, float seconds)
{
    auto* context = static_cast<image_source*>(data);
    obs_enter_graphics();
    // The tick call takes nanoseconds, so 0.02 s becomes 20,000,000. It returns true only when the
    // visible frame changed, and the texture upload is skipped otherwise.
    if (context->loaded && context->image.image3.image2.image.is_animated_gif &&
        gs_image_file4_tick(&context->image, uint64_t(seconds * 1e9)))
        gs_image_file4_update_texture(&context->image);
    obs_leave_graphics();
}

obs_properties_t* image_source_properties(void* data)
{
    return guarded("image_source properties", [&]() -> obs_properties_t* {
        obs_properties_t* props = obs_properties_create();
        // From the settings, not from the source's own copy: the video
        // thread may be updating that while a dialog asks for properties.
        std::string folder;
        // OBS can ask for properties without an instance. data is null then, and the file dialog
        // gets an empty start folder.
        if (auto* context = static_cast<image_source*>(data)) {
            obs_data_t* settings = obs_source_get_settings(context->source);
            folder = quorvel::obs::folderOf(obs_data_get_string(settings, kFileKey));
            // obs_source_get_settings adds a reference, which is given back here. folder is its
            // own string by now and outlives the settings.
            obs_data_release(settings);
        }
        obs_properties_add_path(props, kFileKey, obs_module_text("File"), OBS_PATH_FILE,
                                obs_module_text("ImageFilter"), folder.c_str());
        return props;
    });
}

} // namespace

// Visible outside this file so that image-module.cpp can register it.
struct obs_source_info image_source_info = [] {
    obs_source_info info = {};
    info.id = "image_source";
    info.type = OBS_SOURCE_TYPE_INPUT;
    // OBS_SOURCE_SRGB tells OBS that render handles sRGB itself, as it does with the framebuffer
    // switch and the sRGB texture call.
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_SRGB;
    info.get_name = image_source_get_name;
    info.create = image_source_create;
    info.destroy = image_source_destroy;
    info.update = image_source_update;
    info.get_width = image_source_width;
    info.get_height = image_source_height;
    info.video_render = image_source_render;
    info.video_tick = image_source_tick;
    info.get_properties = image_source_properties;
    info.icon_type = OBS_ICON_TYPE_IMAGE;
    return info;
}();
