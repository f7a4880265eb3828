// The tray as a desktop's tray host sees it: the item registers with the
// StatusNotifierWatcher on the session bus, publishes its identity, icon and
// menu, and the host's clicks reach the menu handler on the main thread.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/support/e2e_desktop.hpp"
#include "e2e/support/fake_sni_watcher.hpp"
#include "e2e/support/fake_xembed_tray.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "startup/tray.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

using linux_desktop::IndicatorTray;

constexpr std::string_view kTooltip = "Orvalquin — voice dictation";

// A 44 × 44 RGBA PNG with one opaque pixel of the given grey.
std::vector<std::uint8_t> small_png(std::uint8_t grey = 0) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 44, 44);
  gdk_pixbuf_fill(pixbuf, 0);
  guchar* first = gdk_pixbuf_get_pixels(pixbuf);
  first[0] = first[1] = first[2] = grey;
  first[3] = 0xff;
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!saved) throw std::runtime_error("cannot encode the test image");
  std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);
  return png;
}

platform::TraySpec tray_spec() {
  return {.id = "main-tray",
          .png = small_png(),
          .png_for_dark_panel = {},
          .template_image = true,
          .tooltip = std::string(kTooltip),
          .menu = {{.id = "open", .text = "Open Orvalquin"},
                   {.id = "history", .text = "History…"},
                   {.id = "", .text = "", .separator = true},
                   {.id = "quit", .text = "Quit"},
                   {.id = "version", .text = "Version 1.0", .enabled = false}},
          .menu_on_left_click = false};
}

struct MenuCall {
  std::string id;
  bool on_main_thread = false;
  friend bool operator==(const MenuCall&, const MenuCall&) = default;
};

void PrintTo(const MenuCall& call, std::ostream* os) {
  *os << call.id << (call.on_main_thread ? " (main thread)" : " (OFF the main thread)");
}

class TrayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    auto watcher = FakeSniWatcher::start();
    ASSERT_TRUE(watcher) << watcher.error().to_string();
    watcher_ = std::move(*watcher);
  }

  void TearDown() override {
    // GTK objects go on the thread that made them.
    if (tray_) on_main([this] { tray_.reset(); });
  }

  // Creates the tray on the main thread; the handler records each call.
  Status install(platform::TraySpec spec, std::function<void(std::string_view)> also = {}) {
    auto calls = calls_;
    platform::TrayMenuHandler on_menu = [calls, also = std::move(also)](std::string_view id) {
      calls->with([&](auto& all) { all.push_back({std::string(id), desktop().backend->loop().on_main_thread()}); });
      if (also) also(id);
    };
    auto created = on_main([spec = std::move(spec), on_menu = std::move(on_menu)]() mutable {
      return IndicatorTray::create(std::move(spec), {}, std::move(on_menu));
    });
    if (!created) return fail(created.error());
    tray_ = std::move(*created);
    return ok();
  }

  std::vector<MenuCall> calls_after_waiting(std::size_t count) {
    eventually([&] { return calls_->get().size() >= count; });
    return calls_->get();
  }

  std::unique_ptr<FakeSniWatcher> watcher_;
  std::unique_ptr<IndicatorTray> tray_;
  std::shared_ptr<runtime::Guarded<std::vector<MenuCall>>> calls_ =
      std::make_shared<runtime::Guarded<std::vector<MenuCall>>>();
};

TEST_F(TrayE2e, RegistersAndPublishesItsIdentityIconAndMenu) {
  const auto spec = tray_spec();
  ASSERT_TRUE(install(spec));
  auto item = watcher_->wait_for_item("main-tray");
  ASSERT_TRUE(item) << "the tray never registered with the watcher";

  auto props = watcher_->properties(*item);
  ASSERT_TRUE(props) << props.error().to_string();
  EXPECT_EQ(props->title, kTooltip);
  EXPECT_EQ(props->status, "Active");
  EXPECT_EQ(props->icon_name, "orvalquin-main-tray-symbolic");
  // The host loads the icon by name from the published folder: the image must be there, and private.
  const std::filesystem::path dir = props->icon_theme_path;
  EXPECT_EQ(dir, tray_->icon_theme_path());
  const std::string written = testing::read_text(dir / (props->icon_name + ".png"));
  EXPECT_EQ(written, std::string(spec.png.begin(), spec.png.end()));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  // The layout reaches the bus a little after the menu is set.
  std::vector<SniMenuEntry> entries;
  eventually([&] {
    auto menu = watcher_->menu(*item);
    if (menu) entries = *menu;
    return entries.size() == spec.menu.size();
  });
  ASSERT_EQ(entries.size(), spec.menu.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("menu entry " + std::to_string(i));
    EXPECT_EQ(entries[i].separator, spec.menu[i].separator);
    if (!spec.menu[i].separator) {
      EXPECT_EQ(entries[i].label, spec.menu[i].text);
    }
    EXPECT_EQ(entries[i].enabled, spec.menu[i].enabled);
    EXPECT_TRUE(entries[i].visible);
  }
}

TEST_F(TrayE2e, HostClicksReachTheMenuHandlerOnTheMainThread) {
  ASSERT_TRUE(install(tray_spec()));
  auto item = watcher_->wait_for_item("main-tray");
  ASSERT_TRUE(item);
  ASSERT_TRUE(eventually([&] { return watcher_->click(*item, "History…").has_value(); }));
  EXPECT_EQ(calls_after_waiting(1), (std::vector<MenuCall>{{"history", true}}));

  // A disabled entry does nothing even when a host sends it a click; the click
  // after it shows the first was handled and dropped.
  ASSERT_TRUE(watcher_->click(*item, "Version 1.0"));
  ASSERT_TRUE(watcher_->click(*item, "Quit"));
  // The middle click stands for the first entry.
  ASSERT_TRUE(watcher_->secondary_activate(*item));
  EXPECT_EQ(calls_after_waiting(3), (std::vector<MenuCall>{{"history", true}, {"quit", true}, {"open", true}}));
}

TEST_F(TrayE2e, AThrowingMenuHandlerIsLoggedAndTheTrayKeepsWorking) {
  log::Capture capture;
  auto thrown = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(install(tray_spec(), [thrown](std::string_view) {
    if (!thrown->exchange(true)) throw std::runtime_error("handler broke");
  }));
  auto item = watcher_->wait_for_item("main-tray");
  ASSERT_TRUE(item);
  ASSERT_TRUE(eventually([&] { return watcher_->click(*item, "Quit").has_value(); }));
  ASSERT_TRUE(eventually([&] { return capture.contains(log::Level::Error, "handler broke"); }));
  ASSERT_TRUE(watcher_->click(*item, "History…"));
  EXPECT_EQ(calls_after_waiting(2), (std::vector<MenuCall>{{"quit", true}, {"history", true}}));
}

TEST_F(TrayE2e, CreationFailsWithAReadableErrorForABadImageOrOffTheMainThread) {
  const auto good = small_png();
  const struct {
    const char* name;
    std::vector<std::uint8_t> png;
  } cases[] = {
      {"empty", {}},
      {"not an image", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = tray_spec();
    spec.png = c.png;
    auto created = install(std::move(spec));
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().message().starts_with("the tray image")) << created.error().to_string();
  }
  EXPECT_TRUE(watcher_->registered().empty()) << "a failed tray must not show up";

  auto off_main = IndicatorTray::create(tray_spec(), {}, {});
  ASSERT_FALSE(off_main);
  EXPECT_EQ(off_main.error().message(), "the tray is created off the main thread");
}

// Of the two drawings, the one written for the host to load is the one that stands out from
// the panel: an XEmbed tray that names a light foreground has a dark panel.
TEST_F(TrayE2e, PublishesTheDrawingThatStandsOutFromTheTraysPanel) {
  const std::vector<std::uint8_t> dark = small_png(0x00);
  const std::vector<std::uint8_t> light = small_png(0xff);
  const struct {
    const char* name;
    TrayRgb foreground;
    const std::vector<std::uint8_t>* published;
  } cases[] = {
      {"a dark panel", {0xf0, 0xf0, 0xf0}, &light},
      {"a light panel", {0x10, 0x10, 0x10}, &dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tray = FakeXembedTray::start({.panel = {}, .foreground = c.foreground});
    ASSERT_TRUE(tray) << tray.error().to_string();
    auto spec = tray_spec();
    spec.png = dark;
    spec.png_for_dark_panel = light;
    ASSERT_TRUE(install(std::move(spec)));
    auto item = watcher_->wait_for_item("main-tray");
    ASSERT_TRUE(item);
    auto props = watcher_->properties(*item);
    ASSERT_TRUE(props) << props.error().to_string();
    const std::string written =
        testing::read_text(std::filesystem::path(props->icon_theme_path) / (props->icon_name + ".png"));
    EXPECT_EQ(written, std::string(c.published->begin(), c.published->end()));
    on_main([this] { tray_.reset(); });
  }
}

// The application's own drawings: black for light panels, white for dark ones.
TEST(TrayIconE2e, TheDrawingForDarkPanelsIsLightAndTheOtherDark) {
  const auto spec = tray::tray_spec();
  const auto mean_grey = [](const std::vector<std::uint8_t>& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const bool loaded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE &&
                        gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    double sum = 0;
    int opaque = 0;
    if (pixbuf != nullptr && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
      const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
          const guchar* p = pixels + (y * stride) + (x * 4);
          if (p[3] < 0x80) continue;
          sum += (p[0] + p[1] + p[2]) / (3.0 * 255);
          ++opaque;
        }
      }
    }
    g_object_unref(loader);
    return std::pair{opaque, opaque > 0 ? sum / opaque : -1.0};
  };
  const auto [dark_pixels, dark] = mean_grey(spec.png);
  const auto [light_pixels, light] = mean_grey(spec.png_for_dark_panel);
  // The same drawing, each a tenth or more of the image.
  EXPECT_EQ(dark_pixels, light_pixels);
  EXPECT_GT(dark_pixels, 44 * 44 / 10);
  EXPECT_LT(dark, 0.1);
  EXPECT_GT(light, 0.9);
}

// Without a tray host on the bus the indicator shows itself another way; that is
// no reason to fail start-up. Once a host appears, the tray registers with it.
TEST(TrayWithoutWatcherE2e, CreationSucceedsAndTheTrayRegistersWhenAHostAppears) {
  REQUIRE_DESKTOP();
  auto created = on_main([] { return IndicatorTray::create(tray_spec(), {}, {}); });
  ASSERT_TRUE(created) << created.error().to_string();
  auto watcher = FakeSniWatcher::start();
  ASSERT_TRUE(watcher) << watcher.error().to_string();
  EXPECT_TRUE((*watcher)->wait_for_item("main-tray"));
  on_main([&] { created->reset(); });
}

}  // namespace
}  // namespace orvalquin::e2e
