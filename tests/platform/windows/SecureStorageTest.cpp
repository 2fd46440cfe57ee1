// DPAPI sealing and the device identifier, driven through winsim.
#include "platform/windows/WinDeviceIdentifier.h"
#include "platform/windows/WinSecureStorage.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace tolvin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises sealing through WinSecureStorage and the choice of a device identifier in
// WinDeviceIdentifier. The desktop is reset before and after each test, because the current user,
// registry values and forced API failures are shared simulator state. Sealing reports failure as
// an empty result. The identifier is sought in order: the registry's MachineGuid, the product UUID
// from WMI, then a random UUID kept under the user's own registry key.
class SecureStorageTest : public ::testing::Test
{
protected:
    void SetUp() override { winsim::resetDesktop(); }
    void TearDown() override { winsim::resetDesktop(); }
    WinSecureStorage storage;
};

TEST_F(SecureStorageTest, SealedBytesAreEncryptedAndOpenOnlyForTheSameUser)
{
    const std::string secret = "refresh-token-0123456789";
    const Bytes plain(secret.begin(), secret.end());
    const Bytes sealed = storage.protect(plain);
    // With an empty blob the search below would find nothing and prove nothing.
    ASSERT_FALSE(sealed.empty());
    // The plain text does not appear anywhere in the sealed blob.
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end());
    EXPECT_NE(storage.protect(plain), sealed); // a fresh nonce each time
    EXPECT_EQ(storage.unprotect(sealed), plain);

    // The check runs both ways: this user cannot open the first user's blob, and the first user
    // cannot open the one sealed here.
    winsim::setCurrentUser(u"someone-else");
    EXPECT_TRUE(storage.unprotect(sealed).empty());
    const Bytes theirs = storage.protect(plain);
    winsim::setCurrentUser(u"user");
    EXPECT_TRUE(storage.unprotect(theirs).empty());
    EXPECT_EQ(storage.unprotect(sealed), plain);
}

TEST_F(SecureStorageTest, EdgeInputs)
{
    EXPECT_TRUE(storage.protect({}).empty());
    EXPECT_TRUE(storage.unprotect({}).empty());
    EXPECT_EQ(winsim::apiCallCount("CryptProtectData"), 0u); // empty input never reaches DPAPI
    EXPECT_EQ(storage.unprotect(storage.protect({0x7F})), Bytes{0x7F});

    Bytes damaged = storage.protect({1, 2, 3});
    // Flipping one bit of the last byte must spoil the whole blob; no partly decrypted bytes may
    // come back.
    damaged.back() ^= 0x01;
    EXPECT_TRUE(storage.unprotect(damaged).empty());
    EXPECT_TRUE(storage.unprotect(Bytes(10, 0xAB)).empty());

    winsim::setApiFailure("CryptProtectData", true);
    EXPECT_TRUE(storage.protect({1}).empty());
}

// Adds nothing to the base class; it borrows the resets so that a stored DeviceId cannot pass from
// one test to the next.
class DeviceIdentifierTest : public SecureStorageTest
{
};

TEST_F(DeviceIdentifierTest, MachineGuidIsUsedUnchanged)
{
    winsim::setRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography",
                              u"MachineGuid", u"3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    // The third group, 11D3, marks a version 1 UUID, so the value is accepted as it stands,
    // without the version 4 check and without changing its case.
    EXPECT_EQ(WinDeviceIdentifier::computeDeviceId(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    // The random fallback was not needed, so nothing may be stored for it.
    EXPECT_FALSE(winsim::registryValue(HKEY_CURRENT_USER, u"Software\\Tolvin", u"DeviceId"));
}

TEST_F(DeviceIdentifierTest, ProductUuidFromWmiWhenTheRegistryHasNone)
{
    winsim::setComputerProductUuid(u"4C4C4544-0042-3510-8050-B4C04F4E4B32");
    EXPECT_EQ(WinDeviceIdentifier::computeDeviceId(), "4C4C4544-0042-3510-8050-B4C04F4E4B32");
    EXPECT_EQ(winsim::apiCallCount("IWbemServices::ExecQuery"), 1u);
    EXPECT_EQ(winsim::liveComObjects(), 0u); // every WMI object released
    EXPECT_EQ(winsim::liveBstrs(), 0u);

    // The registry wins over WMI; a failing WMI falls through to the kept random identifier.
    winsim::setRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography",
                              u"MachineGuid", u"from-registry");
    EXPECT_EQ(WinDeviceIdentifier::computeDeviceId(), "from-registry");
    // The reset removes MachineGuid, so WMI is asked again and its forced failure decides the
    // outcome.
    winsim::resetDesktop();
    winsim::setComputerProductUuid(u"4C4C4544-0042-3510-8050-B4C04F4E4B32");
    winsim::setApiFailure("IWbemLocator::ConnectServer", true);
    // The product UUID's third group starts with 3, not 4, so passing this check also shows that
    // the WMI value was not returned.
    EXPECT_TRUE(WinDeviceIdentifier::isUuidV4(WinDeviceIdentifier::computeDeviceId()));
    EXPECT_EQ(winsim::liveComObjects(), 0u);
}

TEST_F(DeviceIdentifierTest, FallbackIsARandomUuidKeptForLaterRuns)
{
    const std::string first = WinDeviceIdentifier::computeDeviceId();
    // The 4 is the version digit; the variant digit may be 8, 9, a or b because its top two bits
    // are fixed at 10.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first;
    EXPECT_EQ(winsim::apiCallCount("BCryptGenRandom"), 1u);
    // A later run (the sources read afresh) finds the kept identifier.
    EXPECT_EQ(WinDeviceIdentifier::computeDeviceId(), first);
    // An unchanged count shows that the identifier was read back, not generated again.
    EXPECT_EQ(winsim::apiCallCount("BCryptGenRandom"), 1u);

    // A kept value that is not a UUID is replaced; without the system generator the random
    // device still gives a well-formed identifier.
    winsim::setRegistryString(HKEY_CURRENT_USER, u"Software\\Tolvin", u"DeviceId", u"garbage");
    winsim::setApiFailure("BCryptGenRandom", true);
    const std::string second = WinDeviceIdentifier::computeDeviceId();
    EXPECT_TRUE(WinDeviceIdentifier::isUuidV4(second)) << second;
    EXPECT_NE(second, first);
    // The replacement must have been stored over the bad value, or this call would produce a
    // different one.
    EXPECT_EQ(WinDeviceIdentifier::computeDeviceId(), second);

    // BCryptGenRandom is still set to fail, so these 200 identifiers have to differ without its
    // help.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(WinDeviceIdentifier::randomUuid());
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(DeviceIdentifierTest, ValueIsWorkedOutOncePerProcess)
{
    winsim::setRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography",
                              u"MachineGuid", u"guid-one");
    WinDeviceIdentifier a;
    WinDeviceIdentifier b;
    // The result is not compared with "guid-one": a value kept for the whole process may have been
    // worked out before this test began.
    const std::string id = a.deviceId();
    const std::size_t reads = winsim::apiCallCount("RegQueryValueExW");
    winsim::setRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography",
                              u"MachineGuid", u"guid-two");
    EXPECT_EQ(b.deviceId(), id);
    EXPECT_EQ(a.deviceId(), id);
    // The registry now holds another value, yet neither object reads it again: the identifier is
    // shared between instances, not kept in each.
    EXPECT_EQ(winsim::apiCallCount("RegQueryValueExW"), reads);
    EXPECT_FALSE(id.empty());
}

} // namespace
} // namespace tolvin
