#pragma once

// What the render library exports; everything else in it stays inside.
#define CALDRIC_RENDER_API __attribute__((visibility("default")))
