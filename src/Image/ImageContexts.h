#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace tovi {

// Colour-transform contexts for the image tools, made once and reused: each
// holds the lcms2 transforms between one colour space (an ICC profile) and
// the working space, linear-light RGB on the sRGB primaries, in floats.
namespace ImageContexts {

class Context
{
public:
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // The space's name: its profile's description ("sRGB" for the standard one).
    const QString &name() const { return m_name; }
    // Channels of the space's pixels: 1 grey, 3 RGB, 4 CMYK.
    int channels() const { return m_channels; }

    // `count` pixels of channels() floats (0 to 1; CMYK 0 to 100) into the
    // working space's RGB triples, and back. Safe to call from several
    // threads at once. A space lcms cannot use passes values through.
    void toWorking(const float *in, float *rgbOut, qsizetype count) const;
    void fromWorking(const float *rgbIn, float *out, qsizetype count) const;

private:
    friend struct Maker;
    Context() = default;
    QString m_name;
    int m_channels = 3;
    void *m_toWorking = nullptr;
    void *m_fromWorking = nullptr;
};

// The shared sRGB context, made on first use.
const Context &standard();

// The context of the space an ICC profile describes, kept by the profile's
// name: two profiles of one name share the context made for the first. A
// profile without a name gets a new context on every call, not kept.
std::shared_ptr<const Context> working(const QByteArray &iccProfile);

// The description stored in an ICC profile; empty when it has none or the
// bytes are not a profile.
QString profileName(const QByteArray &iccProfile);

// Named contexts kept so far (tests).
int cachedCount();

} // namespace ImageContexts
} // namespace tovi
