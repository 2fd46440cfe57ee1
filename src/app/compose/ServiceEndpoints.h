#pragma once

#include <string>
#include <string_view>

// Addresses and keys of the maker's service. Build settings (CMake cache variables
// TOLVIN_API_BASE_URL, TOLVIN_ORGANIZATION_DOMAIN, TOLVIN_SPEECH_PACKAGE_PUBLIC_KEY).
namespace tolvin::app {

// The service base address: an absolute https URL of scheme and host, no trailing slash.
std::string defaultApiBaseUrl();

// False when the host of the service base address is "localhost": TLS peer verification is
// turned off only for a local service.
bool isRemoteApiBaseUrl();
bool isRemoteApiBaseUrl(std::string_view baseUrl);

// The Ed25519 public key that verifies speech-engine packages: 44 characters of base64.
std::string speechPackagePublicKey();

// The organisation domain of the application identity.
std::string organizationDomain();

} // namespace tolvin::app
