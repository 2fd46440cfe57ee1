#pragma once

#include <optional>
#include <string>
#include <string_view>

// Addresses and keys of the maker's service. Build settings (CMake cache variables
// TOLVIN_API_BASE_URL, TOLVIN_ORGANIZATION_DOMAIN, TOLVIN_SPEECH_PACKAGE_PUBLIC_KEY,
// TOLVIN_UPDATE_FEED_URL, TOLVIN_UPDATE_PUBLIC_KEY): the keys are part of the program and are
// never read from the user's settings, which any program of the user could change.
//
// The three addresses may be replaced for one run by the environment variables of the same
// names (a local copy of the service, test runs): an https address, or an http one whose host
// is this machine; anything else is ignored, so no environment can send the device's token
// in the clear over the network.
namespace tolvin::app {

// The service base address: an absolute https URL of scheme and host, no trailing slash.
std::string defaultApiBaseUrl();

// The speech-engine package channel's base address (its "/speech-engine" folder holds the
// manifests).
std::string speechPackageChannelUrl();

// The environment's replacement of an address, when it is set and acceptable (see above).
std::optional<std::string> addressOverride(const char* variable);
bool isAcceptableAddressOverride(std::string_view url);

// False when the host of the service base address is "localhost": TLS peer verification is
// turned off only for a local service.
bool isRemoteApiBaseUrl();
bool isRemoteApiBaseUrl(std::string_view baseUrl);

// The Ed25519 public key that verifies speech-engine packages: 44 characters of base64.
std::string speechPackagePublicKey();

// The Ed25519 public key that verifies downloaded installers: 44 characters of base64.
std::string updatePublicKey();

// The update feeds: the beta channel's address, and the stable one made from it by removing
// "-dev" from its "-dev." part.
std::string betaUpdateFeedUrl();
std::string stableUpdateFeedUrl();
std::string stableFeedUrlFor(std::string_view betaUrl);

// The organisation domain of the application identity.
std::string organizationDomain();

} // namespace tolvin::app
