// Placeholder bodies until the pet library lands; every command answers that it is not built yet.
#include "library/library.h"

namespace kivro::library {
namespace {
// One helper serves methods with different result types, because an `std::unexpected` holding the
// text converts to each of them.
std::unexpected<std::string> not_built() { return fail("the pet library is not built yet"); }
}  // namespace

PetStore::PetStore(Host& host, PetDesktop& desktop) : m_host(host), m_desktop(desktop) {}
// Unlike the commands below, this gives a real answer: the `pets` path under the host's data
// folder, or that folder's error. It only builds the path and doesn't create the folder itself.
Result<std::filesystem::path> PetStore::pets_folder() {
    auto data = m_host.data_folder();
    if (!data) return fail(data.error());
    return *data / "pets";
}
Result<OrderedJson> PetStore::read_pet(const std::string&) { return not_built(); }
Result<OrderedJson> PetStore::list_pets() { return not_built(); }
Result<OrderedJson> PetStore::update_pet(const std::string&, const std::string&, const std::string&) {
    return not_built();
}
Status PetStore::delete_pet(const std::string&) { return not_built(); }
Status PetStore::install_default_pet() { return not_built(); }

// Stores references, so the objects passed in must outlive the installer.
Installer::Installer(Host& host, PetStore& store, PetDesktop& desktop)
    : m_host(host), m_store(store), m_desktop(desktop) {}
Result<OrderedJson> Installer::save_pet_files(const Call&) { return not_built(); }
Result<OrderedJson> Installer::download_pet(const std::string&, const std::string&, const std::string&,
                                            const std::optional<std::string>&) {
    return not_built();
}
// Fails before looking at the id, so even an invalid one gets the same text.
Result<Bytes> Installer::pet_files(const std::string&) { return not_built(); }

SoundStore::SoundStore(Host& host) : m_host(host) {}
Result<std::string> SoundStore::save_sound(const Call&) { return not_built(); }

}  // namespace kivro::library
