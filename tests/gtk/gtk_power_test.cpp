// Power readings from fake power-supply trees laid out like the kernel's sysfs class folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "gtk_fixture.h"

namespace kivro::gtk_test {
namespace {

using Supply = std::map<std::string, std::string>;  // attribute file -> content

struct PowerCase {
    // Used both as the folder name of the tree and as the test's name, so it has to be unique and
    // made of letters, digits and underscores only.
    const char* name;
    // Folder name of each supply, such as BAT0, mapped to its attribute files.
    std::map<std::string, Supply> supplies;
    // Listed in the cases as ac_line, battery_flag, percent: {1, 8, 55} is the charging battery at
    // 55 percent.
    platform::PowerReading expected;
};

class PowerTest : public testing::TestWithParam<PowerCase> {};

// Writes one folder per supply and one file per attribute, and returns the root to read from. With
// no supplies the root still exists, so the "empty" case reads an empty folder, not a missing one.
std::filesystem::path make_tree(const std::string& name, const std::map<std::string, Supply>& supplies) {
    auto root = run_root() / "power" / name;
    // Supplies left by an earlier run would be read along with the new ones.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const auto& [supply, attributes] : supplies) {
        std::filesystem::create_directories(root / supply);
        // Each value ends with a newline, which the reader has to cope with. The temporary stream
        // closes at the end of the statement, so the file is complete before anything reads it.
        for (const auto& [file, content] : attributes) std::ofstream(root / supply / file) << content << "\n";
    }
    return root;
}

TEST_P(PowerTest, MapsTheTreeOntoOneReading) {
    const auto& c = GetParam();
    gtk::SysfsPower power(make_tree(c.name, c.supplies));
    auto reading = power.read();
    // Stops here when reading failed, since the checks below dereference the result.
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->ac_line, c.expected.ac_line);
    EXPECT_EQ(reading->battery_flag, c.expected.battery_flag);
    EXPECT_EQ(reading->percent, c.expected.percent);
}

// Shared by the cases that have an adapter. The folder name differs between them (AC, ACAD), so
// the adapter has to be known by its type.
const Supply mains_on = {{"type", "Mains"}, {"online", "1"}};
const Supply mains_off = {{"type", "Mains"}, {"online", "0"}};

// Worked values: the two batteries hold 20 + 4 = 24 of 80 million, which is 30 percent, while the
// mean of 100 and 10 would be 55. "by_charge" has no capacity file and gets 50 from 2500000 of
// 5000000. A capacity of 104 is cut to 100. A battery with no usable level reads as percent 255,
// and a tree holding only a device battery and an absent one reads just like "desktop".
INSTANTIATE_TEST_SUITE_P(
    Trees, PowerTest,
    testing::Values(
        PowerCase{"desktop", {{"AC", mains_on}}, {1, 128, 255}}, PowerCase{"empty", {}, {1, 128, 255}},
        PowerCase{"charging",
                  {{"AC", mains_on}, {"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "55"}}}},
                  {1, 8, 55}},
        PowerCase{"discharging_low",
                  {{"AC", mains_off}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "15"}}}},
                  {0, 2, 15}},
        PowerCase{"critical",
                  {{"AC", mains_off}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "3"}}}},
                  {0, 6, 3}},
        PowerCase{"full_on_mains",
                  {{"ACAD", mains_on}, {"BAT1", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}},
                  {1, 1, 100}},
        // Without an adapter entry the battery's own status tells whether mains power is there.
        PowerCase{"no_adapter_entry",
                  {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}}}},
                  {0, 1, 80}},
        PowerCase{"usb_c_charger",
                  {{"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
                   {"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "40"}}}},
                  {1, 8, 40}},
        // Two batteries combine by stored energy, not by the mean of their percentages.
        PowerCase{"two_batteries_by_energy",
                  {{"AC", mains_off},
                   {"BAT0",
                    {{"type", "Battery"},
                     {"status", "Discharging"},
                     {"capacity", "100"},
                     {"energy_now", "20000000"},
                     {"energy_full", "20000000"}}},
                   {"BAT1",
                    {{"type", "Battery"},
                     {"status", "Discharging"},
                     {"capacity", "10"},
                     {"energy_now", "4000000"},
                     {"energy_full", "60000000"}}}},
                  {0, 2, 30}},
        PowerCase{"by_charge",
                  {{"AC", mains_on},
                   {"BAT0",
                    {{"type", "Battery"},
                     {"status", "Not charging"},
                     {"charge_now", "2500000"},
                     {"charge_full", "5000000"}}}},
                  {1, 0, 50}},
        // A wireless mouse's battery and an absent battery slot are not the computer's.
        PowerCase{"device_and_absent_batteries",
                  {{"AC", mains_on},
                   {"hidpp_battery_0",
                    {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "20"}, {"status", "Discharging"}}},
                   {"BAT1", {{"type", "Battery"}, {"present", "0"}, {"capacity", "0"}}}},
                  {1, 128, 255}},
        PowerCase{"unknown_battery",
                  {{"AC", mains_on}, {"BAT0", {{"type", "Battery"}, {"status", "Unknown"}}}},
                  {1, 255, 255}},
        PowerCase{"capacity_out_of_range",
                  {{"AC", mains_on}, {"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "104"}}}},
                  {1, 9, 100}}),
    [](const testing::TestParamInfo<PowerCase>& param_info) { return std::string(param_info.param.name); });

TEST(PowerReadTest, MissingFolderIsAComputerWithoutBatteryAndUnreadableFolderFails) {
    // This path is never created. A missing folder has to give a valid reading, not an error.
    gtk::SysfsPower missing(run_root() / "power" / "does-not-exist");
    auto reading = missing.read();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->battery_flag, 128);

    auto file = run_root() / "power" / "not-a-folder";
    // make_tree may not have run yet when this test is run by itself, so the parent folder is made
    // here.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    // Something exists at the path but cannot be listed as a folder. That is an error, unlike the
    // missing folder above.
    EXPECT_FALSE(gtk::SysfsPower(file).read());
}

TEST(PowerReadTest, RootComesFromTheEnvironment) {
    // default_root() has to look at the variable on each call, since the value changes between the
    // two checks.
    setenv("KIVRO_POWER_SUPPLY_DIR", "/somewhere/else", 1);
    EXPECT_EQ(gtk::SysfsPower::default_root(), "/somewhere/else");
    // Also keeps the made-up path from reaching later tests in the same process.
    unsetenv("KIVRO_POWER_SUPPLY_DIR");
    EXPECT_EQ(gtk::SysfsPower::default_root(), "/sys/class/power_supply");
}

}  // namespace
}  // namespace kivro::gtk_test
