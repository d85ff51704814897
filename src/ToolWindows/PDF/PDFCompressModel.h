#pragma once

#include "Foundation/SaveError.h"
#include "PDF/PDFTools.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovi {

// The Compress PDF window's state: the level, the size estimate made from
// the first file before anything is written, and the save. GUI thread only.
class PDFCompressModel : public QObject
{
    Q_OBJECT
public:
    // Reads each file's size and starts the first estimate.
    explicit PDFCompressModel(QStringList urls, QObject *parent = nullptr);
    ~PDFCompressModel() override;

    const QStringList &urls() const { return m_urls; }
    PDFCompressionLevel level() const { return m_level; }
    // A new level clears the notice and starts a new estimate; a late result
    // of an earlier one is dropped.
    void setLevel(PDFCompressionLevel level);
    void reset() { setLevel(PDFCompressionLevel::balanced); }
    std::optional<qint64> estimate() const { return m_estimate; }
    bool estimateFailed() const { return m_estimateFailed; }
    bool isWorking() const { return m_working; }
    QString notice() const { return m_notice; }
    const QList<qint64> &originalSizes() const { return m_sizes; }

    // One file whose estimate is not below its size.
    bool isKnownNotSmaller() const;
    QString primaryTitle() const;
    bool isPrimaryEnabled() const;
    // "2.4 MB", or "9.1 MB in total" for several.
    QString headerDetail() const;
    // The size line: "≈ 1.2 MB" (or "≈ 1.2 MB for 3 PDFs"), then the saving
    // ("  (60% smaller)"; `noSaving` for "  (no smaller — nothing left to
    // squeeze)"), or "Estimating…" / "Couldn’t estimate the size" alone.
    struct SizeLine
    {
        QString estimate;
        QString saving;
        bool noSaving = false;
    };
    SizeLine sizeLine() const;

    void compress(const EditorActions &actions);

Q_SIGNALS:
    void changed();

private:
    void updateEstimate();

    QStringList m_urls;
    QList<qint64> m_sizes;
    PDFCompressionLevel m_level = PDFCompressionLevel::balanced;
    std::optional<qint64> m_estimate;
    bool m_estimateFailed = false;
    bool m_working = false;
    QString m_notice;
    int m_generation = 0;
    std::shared_ptr<std::stop_source> m_estimating;
};

} // namespace tovi
