#include <gtest/gtest.h>

#include "config/app_config.h"

TEST(AppContext, BuildsTheCompiledInConfiguration) {
  tw::AppContext ctx = tw::build_context(tw::embedded_asset_table());
  const auto& cfg = ctx.config;
  EXPECT_EQ(cfg.product_name, "Tidewright");
  EXPECT_EQ(cfg.identifier, "com.tidewright.app");
  ASSERT_EQ(cfg.windows.size(), 1u);
  const auto& w = ctx.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tidewright");  // the desktop's own title bar shows it
  EXPECT_EQ(w.size.width, 1280);
  EXPECT_EQ(w.size.height, 800);
  ASSERT_TRUE(w.min_size);
  EXPECT_EQ(w.min_size->width, 800);
  EXPECT_EQ(w.min_size->height, 500);
  EXPECT_FALSE(w.max_size);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_TRUE(w.hidden_title);
  EXPECT_FALSE(cfg.security.csp);
  EXPECT_EQ(cfg.icons.front(), "icons/32x32.png");
  EXPECT_EQ(cfg.icons.size(), 5u);

  EXPECT_EQ(ctx.deep_link_schemes(), std::vector<std::string>{"tidewright"});
  const std::string endpoint = ctx.updater_endpoint();
  EXPECT_TRUE(endpoint.rfind("https://", 0) == 0) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/updates/latest.json")) << endpoint;
  EXPECT_EQ(ctx.updater_pubkey().size(), 152u);

  EXPECT_EQ(ctx.product.name, "Tidewright");
  EXPECT_EQ(ctx.product.version.to_string(), cfg.version);
  EXPECT_EQ(ctx.product.description.size(), 54u);
  EXPECT_EQ(ctx.product.package_name, "tidewright");
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_NE(ctx.authority, nullptr);
  EXPECT_EQ(ctx.assets.entries.size(), tw::embedded_asset_table().entries.size());
  // The context refers to the constant data; it does not copy it.
  EXPECT_EQ(ctx.assets.entries.data(), tw::embedded_asset_table().entries.data());
}

TEST(SemVer, ParsesAndOrders) {
  auto v = tw::SemVer::parse("0.5.2");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 5u);
  EXPECT_EQ(v->patch, 2u);
  for (const char* bad : {"", "0.5", "0.5.2.1", "01.2.3", "a.b.c", "0.5.-1"}) EXPECT_FALSE(tw::SemVer::parse(bad)) << bad;
  struct Case {
    const char *a, *b;
    int cmp;
  } cases[] = {{"0.5.2", "0.5.3", -1}, {"0.5.10", "0.5.9", 1}, {"1.0.0", "0.9.9", 1},
               {"0.5.3-beta", "0.5.3", -1}, {"0.5.2", "0.5.2+build", 0}};
  for (const auto& c : cases) EXPECT_EQ(tw::SemVer::parse(c.a)->compare(*tw::SemVer::parse(c.b)), c.cmp) << c.a << " " << c.b;
}
