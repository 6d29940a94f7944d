// The module's entry points as a loader sees them, outside any Node process: loading resolves the
// framework through the module's run path, and the version entry point answers without Node-API.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(EntryPoints, ReportNodeApiVersion8AndFindTheFrameworkBesideTheModule) {
  const std::string path = std::string(TAMSEL_BRIDGE_LAYOUT) + "/bridge/TamselBridge.node";
  // Lazy binding: the napi_* and uv_* functions exist only inside a Node process.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto version =
      reinterpret_cast<std::int32_t (*)()>(dlsym(module, "node_api_module_get_api_version_v1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 8);
  EXPECT_NE(dlsym(module, "napi_register_module_v1"), nullptr);
  dlclose(module);
}

}  // namespace
