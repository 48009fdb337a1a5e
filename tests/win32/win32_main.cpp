// The Windows backend's test program. `--claim <app id>` makes it a second launch for the single-instance test:
// it claims the identifier and exits 0 when another instance had it (it told that one), 1 when it got it itself.
#include <gtest/gtest.h>

#include <objbase.h>

#include <memory>
#include <string>

#include "platform/win32/process.h"
#include "platform/win32/system_queries.h"
#include "win32_fixture.h"

namespace kivro::platform::win32::testing {

namespace {
std::unique_ptr<Win32Loop> loop;
}

Win32Loop& test_loop() {
    return *loop;
}

}  // namespace kivro::platform::win32::testing

int main(int argc, char** argv) {
    using namespace kivro::platform::win32;
    namespace fixture = kivro::platform::win32::testing;
    make_dpi_aware();
    // The loop thread is a COM apartment, as the app's is (the web views and the image decoder need one).
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    fixture::loop = std::make_unique<Win32Loop>();
    if (argc == 3 && std::string(argv[1]) == "--claim") {
        Win32Process process(*fixture::loop, {});
        return process.claim_single_instance(argv[2], [] {}) ? 1 : 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fixture::loop.reset();
    return result;
}
