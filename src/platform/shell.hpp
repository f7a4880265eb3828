#pragma once
// The window shell as small ports, one concept each: the event loop, the windows,
// the web views' commands and events, the tray, the login item, opening URLs and
// the application's paths. A backend implements the ones it can serve; the ones
// it lacks are declared absent where its `Platform` bundle is assembled.

#include "platform/app_paths.hpp"
#include "platform/event_loop.hpp"
#include "platform/login_item.hpp"
#include "platform/scheme_handler.hpp"
#include "platform/tray.hpp"
#include "platform/url_opener.hpp"
#include "platform/web_views.hpp"
#include "platform/windows.hpp"
