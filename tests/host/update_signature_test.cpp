// minisign signatures: made by the real `minisign` tool, checked by the host with libsodium.
#include "update/minisign.h"
#include "update_fixture.h"

namespace kivro::update::testing {
namespace {

// Gives the tests a fresh folder, two signing keys and one file to sign. Both keys are made in
// that folder, so a test can ask for a signature by ours or by the other key and check it against
// our public key. The signature texts can be taken apart with lines(), changed and put together
// again with joined().
class UpdateSignatureTest : public ::testing::Test {
protected:
    // The body runs after the members are made, so file already has its path here. The text is 31
    // + 5000 = 5031 bytes.
    UpdateSignatureTest() : key(folder.path(), "ours"), other(folder.path(), "other") {
        write_file(file, "#!/bin/sh\necho the new version\n" + std::string(5000, 'x'));
    }

    // Uses EXPECT because ASSERT needs a void function. A key that cannot be parsed is reported
    // and an empty one returned, so the test goes on to fail instead of reading a missing value.
    PublicKey our_key() {
        auto parsed = parse_public_key(key.public_key());
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed.value_or(PublicKey{});
    }
    // Reads the file again on each call and hands the signature on unchanged, so the caller picks
    // the form: plain text or Base64.
    Result<std::string> check(const std::string& signature) {
        return verify_signature(our_key(), bytes_of(read_file(file)), signature);
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Undoes lines() for text that ends in a newline: getline drops the newlines and gives no
    // empty last line, and this puts one after each line.
    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }

    // Must stay the first member: members are made in the order they are declared, and the keys
    // and the file path are built from this folder.
    TempFolder folder;
    SigningKey key;
    SigningKey other;
    fs::path file = folder.path() / "kivro-0.2.0.tar.gz";
};

TEST_F(UpdateSignatureTest, GoodSignaturesInBothFormsAndBothAlgorithmsPass) {
    const std::string prehashed = key.signature_file(file);
    const std::string legacy = key.signature_file(file, true);
    // "ED" (BLAKE2b-512 of the file) and "Ed" (the file itself) in Base64.
    ASSERT_TRUE(lines(prehashed)[1].starts_with("RU"));
    // Two Base64 characters hold 12 bits: "E" (0x45) and the upper half of the next byte. With "D"
    // (0x44) these are 17 and 20, "RU"; with "d" (0x64) they are 17 and 22, "RW".
    ASSERT_TRUE(lines(legacy)[1].starts_with("RW"));
    for (const auto& signature : {base64(prehashed), prehashed, base64(legacy), legacy}) {
        const auto checked = check(signature);
        ASSERT_TRUE(checked) << checked.error() << "\n" << signature;
        // The trusted comment comes back: minisign's own when none is given.
        EXPECT_TRUE(checked->starts_with("timestamp:")) << *checked;
    }
    // A comment given when signing comes back exactly, without the "trusted comment: " label of
    // its line.
    const auto named = check(key.signature_file(file, false, "kivro 0.2.0 linux-x86_64-tar"));
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(*named, "kivro 0.2.0 linux-x86_64-tar");
}

TEST_F(UpdateSignatureTest, PublicKeyReadsAsBase64FileFileTextOrKeyLine) {
    const PublicKey expected = our_key();
    for (const auto& text : {key.public_key(), key.public_key_file(), lines(key.public_key_file())[1]}) {
        auto parsed = parse_public_key(text);
        ASSERT_TRUE(parsed) << parsed.error() << "\n" << text;
        EXPECT_EQ(parsed->key, expected.key);
        EXPECT_EQ(parsed->key_id, expected.key_id);
    }
    // The id minisign prints in the key file's comment (without leading zeros, which one key in sixteen has).
    EXPECT_NE(key.public_key_file().find("public key " + key_id_text(expected.key_id) + "\n"), std::string::npos)
        << key.public_key_file();
    // The id is printed as a number whose lowest byte comes first in the array: 0x47 leads the
    // array and ends the text.
    EXPECT_EQ(key_id_text({0x47, 0x64, 0xD2, 0x34, 0xE1, 0xAE, 0x5D, 0x19}), "195DAEE134D26447");
    // The highest byte is 0x01, printed as "1" and not "01", so this text has 15 digits instead of
    // 16.
    EXPECT_EQ(key_id_text({0x4A, 0x81, 0x37, 0xF4, 0x26, 0xC7, 0x3E, 0x01}), "13EC726F437814A");
    EXPECT_EQ(key_id_text({}), "0");
    // "RWQ=" is sound Base64 but decodes to two bytes, the algorithm "Ed", with no id or key after
    // it.
    for (const auto& text : {std::string(), std::string("not a key"), base64("untrusted comment: x\nRWQ=\n"),
                             key.public_key().substr(0, 100)}) {
        EXPECT_FALSE(parse_public_key(text)) << text;
    }
}

TEST_F(UpdateSignatureTest, BadSignaturesFailWithTheirReason) {
    const std::string good = key.signature_file(file);
    const auto good_lines = lines(good);

    // Another key's signature, and the same signature with its key id replaced by ours.
    const std::string theirs = other.signature_file(file);
    auto forged = lines(theirs);
    {
        std::string line;
        // A decoded signature line is 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the
        // signature.
        line.resize(74);
        size_t length = 0;
        ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(line.data()), line.size(), forged[1].data(),
                                    forged[1].size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
                  0);
        const PublicKey ours = our_key();
        // Skips the two algorithm bytes and overwrites the id alone. The id now matches our key,
        // so the refusal has to come from the signature itself.
        std::copy(ours.key_id.begin(), ours.key_id.end(), line.begin() + 2);
        forged[1] = base64(line);
    }
    auto comment_changed = good_lines;
    comment_changed[2] = "trusted comment: timestamp:0\tfile:something-else.tar.gz";
    auto truncated = base64(good);
    truncated.resize(truncated.size() / 2);
    auto cut_line = good_lines;
    // Cuts inside the file and not in the outer Base64. The line goes from 100 to 92 characters,
    // whole groups of four that still decode, but to 69 bytes instead of 74.
    cut_line[1].resize(cut_line[1].size() - 8);

    const struct {
        const char* what;
        std::string signature;
        std::string reason;
    } cases[] = {
        {"another key", base64(theirs), "it was made with another key"},
        {"another key under our key id", base64(joined(forged)), "it does not match the file"},
        {"a changed trusted comment", base64(joined(comment_changed)), "its trusted comment was changed"},
        {"truncated Base64 text", truncated, "it is not Base64 text"},
        {"a cut signature line", base64(joined(cut_line)), "its signature line cannot be read"},
        {"bad Base64", "RWQ*notbase64*==", "it is not Base64 text"},
        {"missing lines", base64(good_lines[0] + "\n" + good_lines[1] + "\n"), "it is not a minisign signature"},
        {"empty", "", "it is not Base64 text"},
    };
    // The exact reason is compared, so a case refused by an earlier check than the one it is meant
    // for fails here.
    for (const auto& c : cases) {
        const auto checked = check(c.signature);
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error(), c.reason) << c.what;
    }
}

TEST_F(UpdateSignatureTest, OneChangedByteOfTheFileFails) {
    const std::string signature = key.signature(file);
    const std::string legacy = key.signature(file, true);
    auto bytes = bytes_of(read_file(file));
    // First, middle and last byte: 0, 2515 and 5030 of the 5031.
    for (const size_t at : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
        auto changed = bytes;
        // Flipping a bit changes the byte whatever its value was.
        changed[at] ^= 0x01;
        for (const auto& s : {signature, legacy}) {
            const auto checked = verify_signature(our_key(), changed, s);
            ASSERT_FALSE(checked) << at;
            EXPECT_EQ(checked.error(), "it does not match the file");
        }
    }
    // A byte more or less too.
    auto longer = bytes;
    longer.push_back('\n');
    EXPECT_FALSE(verify_signature(our_key(), longer, signature));
    // Shortens the original in place, so it has to come after the copies made from it above.
    bytes.pop_back();
    EXPECT_FALSE(verify_signature(our_key(), bytes, signature));
}

}  // namespace
}  // namespace kivro::update::testing
