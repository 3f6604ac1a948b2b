#!/usr/bin/env python3
"""Writes the sample image and the test images, and the converted forms that
the tests expect, from a conversion written here apart from the program."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")

CHANNELS = [
    ("KW/QA-14", "2E AC 07 04 04 0E 0F 00 04 2A FC"),
    ("KW/QA-3300", "0E AC 08 08 02 0E 0F 00 10 60 0C"),
    ("KW/VR-22", "2E 2E 16 09 1A 2B 2C 00 04 00 FC"),
    ("HM-22", "16 5E 00 21 1A A6 2C 00 08 00 0A"),
    ("KW/BD962-07", "36 2E 0E 0A 0E 2B 2E 00 04 00 FC"),
    ("KW/BD962-14", "2E 2E 12 08 0A 2B 2C 00 04 00 FC"),
    ("KW/BD962-460", "16 2E 16 08 06 2B 2B 00 04 00 24"),
    ("KW/BD962-3300", "0E 2E 08 08 02 0E 0F 00 10 00 0C"),
    ("KW/BD962-6600", "06 2E 01 04 00 00 00 00 10 00 04"),
    ("ZJ-14", "2E AC 03 08 04 0E 10 00 00 00 FC"),
    ("ZJ-460", "16 AC 07 08 02 0E 0F 00 00 00 24"),
    ("ZJ-3300", "0E AC 08 08 02 0E 0F 00 00 00 0C"),
    ("ZJ-6600", "06 AC 01 04 00 00 00 00 00 00 04"),
]
END = ":00000001FF"


def record(address, kind, data):
    address &= 0xFFFF
    body = bytes([len(data), address >> 8, address & 0xFF, kind]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def image(seed, section1, section3, model=0x08, firmware=0x07):
    rng = random.Random(seed)
    lines = [record(0, 0, [model, firmware, 0x44, 0x75])]
    lines += [record(0x100 + 16 * i, 0, [rng.randrange(256) for _ in range(16)]) for i in range(section1)]
    lines.append(END)
    lines.append(record(0x2000, 0, [rng.randrange(256) for _ in range(16)]))
    lines.append(END)
    lines += [record(0x4000 + 16 * i, 0, [rng.randrange(256) for _ in range(16)]) for i in range(section3)]
    lines.append(END)
    return lines


def convert(lines, channel):
    """The comm params record is the line after the first end record."""
    params = bytes.fromhex(CHANNELS[channel][1])
    out = list(lines)
    i = out.index(END) + 1
    line = out[i]
    old = bytes.fromhex(line[9:31])
    checksum = (int(line[41:43], 16) + sum(old) - sum(params)) & 0xFF
    out[i] = line[:9] + params.hex().upper() + line[31:41] + "%02X" % checksum + line[43:]
    return out


def write(path, lines, ending):
    with open(path, "wb") as f:
        f.write("".join(l + ending for l in lines).encode("ascii"))


def main():
    sample = image(4475, 24, 16)
    write(os.path.join(EXAMPLES, "sample.ORX"), sample, "\r\n")
    write(os.path.join(EXAMPLES, "sample-KW-VR-22.ORX"), convert(sample, 2), "\r\n")

    small = image(1, 2, 2)
    write(os.path.join(HERE, "small_crlf.ORX"), small, "\r\n")
    write(os.path.join(HERE, "small_lf.ORX"), small, "\n")
    with open(os.path.join(HERE, "small_by_channel.txt"), "w") as f:
        for channel in range(len(CHANNELS)):
            f.write("".join(l + "\r\n" for l in convert(small, channel)))

    # Large enough that reading and writing take several blocks each.
    large = image(7, 2000, 2000)
    write(os.path.join(HERE, "large.ORX"), large, "\n")
    write(os.path.join(HERE, "large_KW-VR-22.ORX"), convert(large, 2), "\r\n")


if __name__ == "__main__":
    main()
