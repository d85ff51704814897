#pragma once

#include <QPointF>
#include <QRectF>

#include <vector>

namespace tovi {

// Where a petal's label and keyboard badge sit (logical points in the wheel's
// 416 × 416 square). Label boxes are the largest the painter may fill, so a badge
// placed clear of them never touches text.
namespace WheelLayout {

enum class LabelKind {
    symbolAndTitle, // a symbol over an upper-case title
    title,          // a title alone
    pageTurn,       // the dwell ring over the page dots
};

inline constexpr double badgeDiameter = 16;
// Clear space kept between a badge and a label or the petal's outline.
inline constexpr double badgeClearance = 2;

// Width of a label on a wheel of `count` wedges (74 at most).
double labelWidth(int count);
// Height of the box a label of this kind is drawn in.
double labelHeight(LabelKind kind);
// The label's box for wedge `index` of `count`.
QRectF labelBox(int index, int count, LabelKind kind);

// Where a label of any kind can draw ink in wedge `index` of `count`: the symbol
// over the title, a title alone, the page-turn ring over its dots.
std::vector<QRectF> labelInk(int index, int count);

// Centre of the badge of wedge `index` of `count`: the place nearest the preferred
// one (radius 119, 0.3 of a step clockwise of the centre line) whose 16-point disc,
// with its clearance, lies inside the petal and off every label's ink, so a badge
// keeps its place whatever the slot shows. One place relative to the wedge serves
// every wedge of the wheel where one fits them all.
QPointF badgeCenter(int index, int count);
QRectF badgeRect(int index, int count);

} // namespace WheelLayout
} // namespace tovi
