#include "Wheel/WheelAnimator.h"
#include "Wheel/WheelModel.h"
#include "WheelTestItems.h"

#include <gtest/gtest.h>

using namespace tovi;

// A wheel already on screen that gets new items (the drag's files became known at
// the panel, or the chord changed from Convert to Tools) shows every new petal.
TEST(WheelRefill, NewItemsOnAPresentedWheelAreShownAtOnce)
{
    for (const bool animated : {false, true}) {
        WheelModel model;
        WheelAnimator animator(model);
        animator.setAnimated(animated);
        model.show({});
        model.setPresented(true);
        animator.settle();
        for (const QList<WheelItem> &items : {test::formatItems(6), test::toolItems(4), test::formatItems(3)}) {
            model.show(items);
            const WheelFrame frame = animator.frame();
            ASSERT_EQ(frame.petals.size(), items.size());
            for (const PetalFrame &petal : frame.petals)
                EXPECT_DOUBLE_EQ(petal.presence, 1) << "animated " << animated;
        }
    }
}
