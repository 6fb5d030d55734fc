/*
 * Pins down the byte layout of the 284-byte configuration image, which stores its numbers as
 * little-endian 32-bit values. An image with a different value in each field is serialized and
 * read back at fixed offsets, so a moved or swapped field shows. Further tests cover bytes that
 * must survive a round trip unchanged, input of the wrong length, negative numbers and the two
 * byte orders in which an address can be stored.
 */
#include <gtest/gtest.h>

#include "config/Address.h"
#include "storage/DeviceConfigImage.h"

namespace tarnel {
namespace {

// Builds the number by shifts, so the result does not depend on the byte order of the machine.
// Each byte goes through uint8_t first, because a signed char such as 0xE0 would otherwise spread
// its sign into the higher bytes.
uint32_t ReadLe32(const QByteArray& bytes, int offset) {
    return uint32_t(uint8_t(bytes[offset])) | (uint32_t(uint8_t(bytes[offset + 1])) << 8) |
           (uint32_t(uint8_t(bytes[offset + 2])) << 16) |
           (uint32_t(uint8_t(bytes[offset + 3])) << 24);
}

// Every field gets a value of its own so that a field at a wrong offset shows.
DeviceConfigImage DistinctImage() {
    DeviceConfigImage image;
    for (int i = 0; i < 8; ++i) {
        image.reserved[size_t(i)] = uint8_t(0xE0 + i);
    }
    image.ip = 0x01020304u;
    image.mask = 0x05060708u;
    image.gate = 0x090A0B0Cu;
    // The six mac bytes and the two pad bytes form one rising run from 0x11 to 0x18, which lets
    // the offset test check them in a single loop.
    image.mac = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    image.pad = {0x17, 0x18};
    for (int i = 0; i < 8; ++i) {
        const size_t k = size_t(i);
        // The hundreds digit in hex tells the array and the last digit the channel index, so a
        // stray 0x503 is at once known as the baud rate at index 3.
        image.mode[k] = 0x100 + i;
        image.localPort[k] = 0x200 + i;
        image.remotePort[k] = 0x300 + i;
        image.remoteIp[k] = 0x400u + uint32_t(i);
        image.baudRate[k] = 0x500 + i;
        image.dataBits[k] = 0x600 + i;
        image.parity[k] = 0x700 + i;
        image.stopBits[k] = 0x800 + i;
    }
    return image;
}

TEST(DeviceConfigImage, SerializesEveryFieldAtItsOffset) {
    const QByteArray bytes = DistinctImage().Serialize();
    // The size is asserted before any byte is read, since the reads below index up to the last
    // byte.
    ASSERT_EQ(bytes.size(), kImageSize);
    // The sum is 8 reserved bytes, 12 for three addresses, 8 for mac and pad, and 256 for eight
    // arrays of eight 4-byte values.
    ASSERT_EQ(kImageSize, 284);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(uint8_t(bytes[i]), 0xE0 + i);
    }
    EXPECT_EQ(ReadLe32(bytes, 8), 0x01020304u);
    EXPECT_EQ(ReadLe32(bytes, 12), 0x05060708u);
    EXPECT_EQ(ReadLe32(bytes, 16), 0x090A0B0Cu);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(uint8_t(bytes[20 + i]), 0x11 + i) << "mac/pad byte " << i;
    }
    // The image stores one whole array after another, not one record per channel. Each array takes
    // 32 bytes, so the starts run from 28 to 252 in steps of 32.
    const struct {
        int offset;
        uint32_t base;
    } arrays[] = {{28, 0x100},  {60, 0x200},  {92, 0x300},  {124, 0x400},
                  {156, 0x500}, {188, 0x600}, {220, 0x700}, {252, 0x800}};
    for (const auto& a : arrays) {
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(ReadLe32(bytes, a.offset + 4 * i), a.base + uint32_t(i))
                << "offset " << a.offset << " channel index " << i;
        }
    }
}

TEST(DeviceConfigImage, RoundTripKeepsReservedAndPad) {
    const DeviceConfigImage image = DistinctImage();
    const QByteArray bytes = image.Serialize();
    EXPECT_EQ(DeviceConfigImage::Deserialize(bytes), image);
    // Bytes that mean nothing to the tool come back as loaded.
    QByteArray edited = bytes;
    // Offset 3 lies in the reserved bytes. Offset 27 is the second pad byte, because mac starts at
    // 20 and takes six bytes.
    edited[3] = char(0x5A);
    edited[27] = char(0xA5);
    const DeviceConfigImage reread = DeviceConfigImage::Deserialize(edited);
    EXPECT_EQ(reread.reserved[3], 0x5A);
    EXPECT_EQ(reread.pad[1], 0xA5);
    EXPECT_EQ(reread.Serialize(), edited);
}

TEST(DeviceConfigImage, ShortInputLeavesTheRestZeroAndLongInputIsCut) {
    const QByteArray full = DistinctImage().Serialize();
    // The cut at 14 bytes falls in the middle of mask, which occupies offsets 12 to 15. Its two
    // low bytes, 08 and 07, are present and the others count as zero, giving 0x0708.
    const DeviceConfigImage shortImage = DeviceConfigImage::Deserialize(full.left(14));
    EXPECT_EQ(shortImage.ip, 0x01020304u);
    EXPECT_EQ(shortImage.mask, 0x00000708u);
    EXPECT_EQ(shortImage.gate, 0u);
    EXPECT_EQ(shortImage.stopBits[7], 0);
    EXPECT_EQ(DeviceConfigImage::Deserialize(full + QByteArray(10, '\x7F')), DistinctImage());
    // Empty input is no error and gives the same image as a default-constructed one.
    EXPECT_EQ(DeviceConfigImage::Deserialize(QByteArrayView()), DeviceConfigImage{});
}

TEST(DeviceConfigImage, NegativeValuesAreTwosComplement) {
    DeviceConfigImage image;
    image.baudRate[0] = -1;
    const QByteArray bytes = image.Serialize();
    EXPECT_EQ(ReadLe32(bytes, 156), 0xFFFFFFFFu);
    EXPECT_EQ(DeviceConfigImage::Deserialize(bytes).baudRate[0], -1);
}

TEST(DeviceConfigImage, DocumentedByteForms) {
    DeviceConfigImage current;
    current.ip = HostAddress(192, 168, 1, 200);
    current.baudRate[3] = 9600;
    current.mode[7] = 0x0A0B0C0D;
    current.localPort[7] = 0x01020304;
    current.stopBits[7] = 0x05060708;
    const QByteArray c = current.Serialize();
    // The host form stored little-endian puts the last octet first: 200, 1, 168, 192.
    EXPECT_EQ(c.mid(8, 4), QByteArray::fromHex("C801A8C0"));
    // Index 3 lies 12 bytes into the baud rate array, and 9600 is 0x2580, so the low byte 0x80
    // comes first.
    EXPECT_EQ(c.mid(156 + 12, 4), QByteArray::fromHex("80250000"));
    EXPECT_EQ(c.mid(56, 4), QByteArray::fromHex("0D0C0B0A"));
    EXPECT_EQ(c.mid(88, 4), QByteArray::fromHex("04030201"));
    // Offset 280 holds the last four bytes of the image, the end of the stop bits array.
    EXPECT_EQ(c.mid(280, 4), QByteArray::fromHex("08070605"));

    DeviceConfigImage history;
    // Turning the address into the network field form first cancels the little-endian order, so
    // the stored bytes read 192, 168, 1, 200. The two forms share one field, and the image itself
    // does not record which one it holds.
    history.ip = ToNetworkField(HostAddress(192, 168, 1, 200));
    const QByteArray h = history.Serialize();
    EXPECT_EQ(h.mid(8, 4), QByteArray::fromHex("C0A801C8"));
    // A fresh image is zero everywhere else.
    QByteArray rest = h;
    // The address bytes are blanked so that one comparison covers the whole remaining image.
    rest.replace(8, 4, QByteArray(4, '\0'));
    EXPECT_EQ(rest, QByteArray(kImageSize, '\0'));
}

}  // namespace
}  // namespace tarnel
