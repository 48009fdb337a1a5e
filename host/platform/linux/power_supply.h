// Power readings from the kernel's power-supply class (`/sys/class/power_supply`), in the classic power-status
// terms of `platform::PowerReading`.
//
// AC sources are the supplies of type "Mains" or a "USB" kind (USB-C power delivery): online when any of them is.
// System batteries are the "Battery" supplies that are present and not scoped to a device (a wireless mouse's
// battery is not the computer's). Several batteries combine by energy, else by charge, else by the mean of
// their capacities.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/platform.h"

namespace kivro::platform::gtk {

class SysfsPower final : public Power {
public:
    // `root` is the power-supply class folder; tests hand in a fake tree.
    explicit SysfsPower(std::filesystem::path root);
    // The folder named by KIVRO_POWER_SUPPLY_DIR when set, else /sys/class/power_supply.
    static std::filesystem::path default_root();

    // Reads the folder afresh. Empty only when the folder exists but cannot be listed; a missing folder is a
    // computer without batteries.
    std::optional<PowerReading> read() override;

private:
    std::filesystem::path m_root;
};

}  // namespace kivro::platform::gtk
