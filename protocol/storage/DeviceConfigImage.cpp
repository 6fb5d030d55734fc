/*
 * Turns the configuration record into its fixed 284 bytes and back, one byte at a time at the
 * image_offset positions, so neither the host's byte order nor padding in the struct matters.
 * Serialize and Deserialize mirror each other and must change together; the fields fill the record
 * without gaps, so a whole record survives the round trip unchanged. Addresses pass through as
 * plain numbers in whichever order the caller keeps them.
 */
#include "storage/DeviceConfigImage.h"

namespace tarnel {

namespace {

// Lowest byte first: 9600 is 0x2580 and is stored as 80 25 00 00. The buffer must already reach
// offset + 3.
void PutU32(QByteArray& out, int offset, uint32_t value) {
    out[offset] = char(value & 0xFF);
    out[offset + 1] = char((value >> 8) & 0xFF);
    out[offset + 2] = char((value >> 16) & 0xFF);
    out[offset + 3] = char((value >> 24) & 0xFF);
}

uint32_t GetU32(const uint8_t* in, int offset) {
    // Each byte is widened before its shift; left as a promoted int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return uint32_t(in[offset]) | (uint32_t(in[offset + 1]) << 8) |
           (uint32_t(in[offset + 2]) << 16) | (uint32_t(in[offset + 3]) << 24);
}

template <typename T>
void PutArray(QByteArray& out, int offset, const std::array<T, 8>& values) {
    for (int i = 0; i < 8; ++i) {
        // The cast keeps the bits of a negative number: -1 is stored as FF FF FF FF, and the cast
        // in GetArray brings it back as -1.
        PutU32(out, offset + 4 * i, uint32_t(values[size_t(i)]));
    }
}

template <typename T>
void GetArray(const uint8_t* in, int offset, std::array<T, 8>& values) {
    for (int i = 0; i < 8; ++i) {
        values[size_t(i)] = T(GetU32(in, offset + 4 * i));
    }
}

}  // namespace

QByteArray DeviceConfigImage::Serialize() const {
    QByteArray out(kImageSize, '\0');
    for (size_t i = 0; i < reserved.size(); ++i) {
        out[image_offset::reserved + int(i)] = char(reserved[i]);
    }
    PutU32(out, image_offset::ip, ip);
    PutU32(out, image_offset::mask, mask);
    PutU32(out, image_offset::gate, gate);
    for (size_t i = 0; i < mac.size(); ++i) {
        out[image_offset::mac + int(i)] = char(mac[i]);
    }
    for (size_t i = 0; i < pad.size(); ++i) {
        out[image_offset::pad + int(i)] = char(pad[i]);
    }
    PutArray(out, image_offset::mode, mode);
    PutArray(out, image_offset::localPort, localPort);
    PutArray(out, image_offset::remotePort, remotePort);
    PutArray(out, image_offset::remoteIp, remoteIp);
    PutArray(out, image_offset::baudRate, baudRate);
    PutArray(out, image_offset::dataBits, dataBits);
    PutArray(out, image_offset::parity, parity);
    PutArray(out, image_offset::stopBits, stopBits);
    return out;
}

DeviceConfigImage DeviceConfigImage::Deserialize(QByteArrayView bytes) {
    // Zeroed and full-sized, so the reads below stay inside it whatever the input's length. From
    // 30 bytes, mode[0] gets its two low bytes and everything after it is zero.
    uint8_t raw[kImageSize] = {};
    const qsizetype n = bytes.size() < kImageSize ? bytes.size() : kImageSize;
    for (qsizetype i = 0; i < n; ++i) {
        raw[i] = uint8_t(bytes[i]);
    }
    DeviceConfigImage image;
    for (size_t i = 0; i < image.reserved.size(); ++i) {
        image.reserved[i] = raw[image_offset::reserved + i];
    }
    image.ip = GetU32(raw, image_offset::ip);
    image.mask = GetU32(raw, image_offset::mask);
    image.gate = GetU32(raw, image_offset::gate);
    for (size_t i = 0; i < image.mac.size(); ++i) {
        image.mac[i] = raw[image_offset::mac + i];
    }
    for (size_t i = 0; i < image.pad.size(); ++i) {
        image.pad[i] = raw[image_offset::pad + i];
    }
    GetArray(raw, image_offset::mode, image.mode);
    GetArray(raw, image_offset::localPort, image.localPort);
    GetArray(raw, image_offset::remotePort, image.remotePort);
    GetArray(raw, image_offset::remoteIp, image.remoteIp);
    GetArray(raw, image_offset::baudRate, image.baudRate);
    GetArray(raw, image_offset::dataBits, image.dataBits);
    GetArray(raw, image_offset::parity, image.parity);
    GetArray(raw, image_offset::stopBits, image.stopBits);
    return image;
}

}  // namespace tarnel
