/*
 * Turns ICC profiles into pairs of lcms2 transforms and runs float pixels through them. Callers
 * get a Context from standard() or working(), which both build it in Maker::make, and then convert
 * with toWorking() and fromWorking(). A null transform pointer marks a pass-through space, where
 * copyThrough() moves the values instead. Named contexts sit in one process-wide table behind a
 * mutex; a context does not change once made, so converting takes no lock.
 */
#include "Image/ImageContexts.h"

#include <QHash>
#include <QMutex>

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tovi::ImageContexts {

namespace {

// Linear-light RGB on the sRGB primaries and white point.
cmsHPROFILE makeLinearProfile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
    // The three channels share one curve object, so it is freed once; the profile keeps its own
    // copy.
    cmsToneCurve *curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return profile;
}

QString describe(cmsHPROFILE profile)
{
    // A first call without a buffer asks for the size, which counts the closing NUL: 5 for "sRGB",
    // 1 for an empty text, 0 when there is none.
    const cmsUInt32Number length = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
    if (length <= 1)
        return {};
    std::vector<char> text(length);
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text.data(), length);
    return QString::fromLatin1(text.data()).trimmed();
}

} // namespace

// Stays outside the unnamed namespace because Context names it as a friend; in there it would be
// another type, without access to the private constructor.
struct Maker
{
    // A context for `profile` (taken over and closed here); a null profile
    // gives a pass-through context.
    static std::shared_ptr<Context> make(cmsHPROFILE profile, const QString &name)
    {
        std::shared_ptr<Context> context(new Context);
        context->m_name = name;
        if (!profile)
            return context;
        cmsUInt32Number format = TYPE_RGB_FLT;
        switch (cmsGetColorSpace(profile)) {
        case cmsSigGrayData:
            format = TYPE_GRAY_FLT;
            context->m_channels = 1;
            break;
        case cmsSigCmykData:
            format = TYPE_CMYK_FLT;
            context->m_channels = 4;
            break;
        case cmsSigRgbData:
            break;
        // Lab and other spaces have no layout here: the context keeps its name, 3 channels and
        // null transforms. The profile is closed on this path too, since make() owns it.
        default:
            cmsCloseProfile(profile);
            return context;
        }
        cmsHPROFILE linear = makeLinearProfile();
        // No one-pixel cache: the transforms are then safe to share between threads.
        context->m_toWorking =
            cmsCreateTransform(profile, format, linear, TYPE_RGB_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        context->m_fromWorking =
            cmsCreateTransform(linear, TYPE_RGB_FLT, profile, format, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        cmsCloseProfile(linear);
        cmsCloseProfile(profile);
        return context;
    }
};

namespace {

struct Cache
{
    QMutex lock;
    QHash<QString, std::shared_ptr<const Context>> contexts;
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

// Output channels beyond the last input channel repeat it: grey to RGB gives the one value three
// times, RGB to four channels repeats blue, and RGB to one channel keeps only red.
void copyThrough(const float *in, int inChannels, float *out, int outChannels, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        for (int c = 0; c < outChannels; ++c)
            out[i * outChannels + c] = in[i * inChannels + std::min(c, inChannels - 1)];
    }
}

} // namespace

Context::~Context()
{
    if (m_toWorking)
        cmsDeleteTransform(m_toWorking);
    if (m_fromWorking)
        cmsDeleteTransform(m_fromWorking);
}

void Context::toWorking(const float *in, float *rgbOut, qsizetype count) const
{
    if (!m_toWorking) {
        copyThrough(in, m_channels, rgbOut, 3, count);
        return;
    }
    cmsDoTransform(m_toWorking, in, rgbOut, cmsUInt32Number(count));
}

void Context::fromWorking(const float *rgbIn, float *out, qsizetype count) const
{
    if (!m_fromWorking) {
        copyThrough(rgbIn, 3, out, m_channels, count);
        return;
    }
    cmsDoTransform(m_fromWorking, rgbIn, out, cmsUInt32Number(count));
}

const Context &standard()
{
    static const std::shared_ptr<Context> context = Maker::make(cmsCreate_sRGBProfile(), QStringLiteral("sRGB"));
    return *context;
}

std::shared_ptr<const Context> working(const QByteArray &iccProfile)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(iccProfile.constData(), cmsUInt32Number(iccProfile.size()));
    const QString name = profile ? describe(profile) : QString();
    // Nameless spaces, and bytes that are no profile, skip the table: under an empty key they
    // would all share one context.
    if (name.isEmpty())
        return Maker::make(profile, name);
    Cache &c = cache();
    // The lock is held while the context is made, so two threads asking for one new name cannot
    // both make it.
    QMutexLocker locker(&c.lock);
    if (const auto found = c.contexts.constFind(name); found != c.contexts.constEnd()) {
        cmsCloseProfile(profile);
        return *found;
    }
    std::shared_ptr<const Context> made = Maker::make(profile, name);
    c.contexts.insert(name, made);
    return made;
}

QString profileName(const QByteArray &iccProfile)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(iccProfile.constData(), cmsUInt32Number(iccProfile.size()));
    if (!profile)
        return {};
    const QString name = describe(profile);
    cmsCloseProfile(profile);
    return name;
}

int cachedCount()
{
    Cache &c = cache();
    QMutexLocker locker(&c.lock);
    return int(c.contexts.size());
}

} // namespace tovi::ImageContexts
