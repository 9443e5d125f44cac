#pragma once

// The chat overlay's emoji codes, in the order the emoji table is filled. The
// program's resources hold one animated picture for each, named after the
// code: ":/CastrelForZel/Resources/images/emojis/<code>.gif". The art
// generator in resources/emoji draws them from this same list.
inline constexpr const char* kBulletEmojiCodes[] = {
    "[点我]", "[鼓掌]", "[黑线]", "[欢呼]", "[哭]", "[雷劈]", "[呐喊]", "[亲]", "[闪光]", "[送花]",
    "[偷笑]", "[晚安]", "[笑哭]", "[赞]", "[中箭]", "[爱心]", "[颤抖]", "[吃药]", "[饿]", "[害羞]",
    "[流汗]", "[怒]", "[跳舞]", "[问号]", "[拥抱]", "[白眼]", "[棒棒]", "[大腿]", "[得瑟]", "[嗯嗯]",
    "[发怒]", "[尴尬]", "[鬼脸]", "[跪拜]", "[好累]", "[呵呵]", "[哼哼]", "[花痴]", "[坏笑]", "[惊讶]",
    "[可怜]", "[酷酷]", "[溜溜]", "[懵圈]", "[撒娇]", "[我晕]", "[嘘嘘]", "[荧光]", "[招呼]", "[打脸]",
};

inline constexpr const char kBulletEmojiPrefix[] = ":/CastrelForZel/Resources/images/emojis/";
