// What a signed update says it is, and what the package itself says.
//
// Every published package is signed with the trusted comment "kivro <version> <platform key>", e.g.
// "kivro 0.2.0 linux-x86_64-tar" (scripts/make-bundle writes it). The comment is covered by the signature, so
// the signature vouches for the version and the kind of package along with the bytes: an older release, signed
// just as genuinely, is recognised as older and never installed in place of a newer one, and a package of one
// kind is never installed as another. The package's own version (the bundle's folder, the Debian package's
// control file) has to be the signed one as well.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivro::update {

struct SignedRelease {
    std::string version;   // as written, a semantic version
    std::string platform;  // the platform key, "linux-x86_64-tar"
};

// The release a trusted comment names; nothing when it is not "kivro <version> <platform key>" with a version.
std::optional<SignedRelease> read_signed_release(std::string_view trusted_comment);

// The text a signer puts in the trusted comment for `release`.
std::string signed_release_comment(const SignedRelease& release);

struct DebianPackage {
    std::string name;     // `Package`
    std::string version;  // `Version`: [epoch:]upstream[-revision]
};

// The name and version in the control file of a Debian package (an ar archive whose control member is
// control.tar, control.tar.gz or control.tar.xz). Fails with the reason ("the downloaded file is not a Debian
// package") when it cannot be read.
Result<DebianPackage> read_debian_package(std::span<const uint8_t> deb);

// True when the Debian version `debian` is the release `version`: its upstream part (without an epoch and a
// Debian revision) reads as the same semantic version.
bool debian_version_is(std::string_view debian, std::string_view version);

}  // namespace kivro::update
