#pragma once

#include <QByteArray>

namespace monitor {

// An IMA ADPCM WAV file of 16 kHz mono 16-bit little-endian PCM, kept at 16000 Hz
// or halved to 8000 Hz (`sampleRate`). Any other rate throws an argument error.
QByteArray encodeAdpcmWav(const QByteArray& pcm, int sampleRate);

}  // namespace monitor
