"""The page's looks in the real window: palettes, fonts, layout and the picture overlay, state
looks, animations and breakpoints, in light with motion at the smallest window and in dark with
reduced motion at the default size."""

import unittest

from page_style_checks import PageStyleChecks, probe
from webview import GuiStack

READY = """
    return document.readyState === 'complete'
        && document.fonts.status === 'loaded'
        && document.querySelector('.device-art img').complete
"""
KEYS_BUILT = "return document.querySelectorAll('#device-keys button').length === 10"


def ready(page):
    page.wait_for(READY)
    try:
        page.wait_for(KEYS_BUILT, timeout=3)
    except TimeoutError:
        probe(page, "keys")


def art_width(viewport_height):
    return min(max(110, (viewport_height - 465) * 0.637), 200)


class PageStyleTest(PageStyleChecks, unittest.TestCase):
    def test_light_with_motion_at_the_smallest_window(self):
        with GuiStack() as stack, stack.session() as page:
            page.set_window_rect(980, 680)
            page.wait_for("return innerWidth === 980 && innerHeight === 680")
            ready(page)
            self.check_look(probe(page, "look"), dark=False)
            layout = probe(page, "layout")
            self.check_layout(layout, art_width(680))
            self.assertAlmostEqual(layout["boxes"]["art"]["w"], 137, delta=0.5)
            self.check_hooks(probe(page, "hooks"), dark=False)
            self.check_motion(probe(page, "motion"), reduced=False)
            self.check_breakpoints(probe(page, "frame880"), probe(page, "frame850"))

    def test_dark_with_reduced_motion_at_the_default_size(self):
        with GuiStack(dark=True, reduced_motion=True) as stack, stack.session() as page:
            ready(page)
            size = page.execute("return [innerWidth, innerHeight]")
            self.assertEqual(size, [1180, 760])
            self.check_look(probe(page, "look"), dark=True)
            layout = probe(page, "layout")
            self.check_layout(layout, art_width(760))
            self.assertAlmostEqual(layout["boxes"]["art"]["w"], 188, delta=0.5)
            self.check_hooks(probe(page, "hooks"), dark=True)
            self.check_motion(probe(page, "motion"), reduced=True)


if __name__ == "__main__":
    unittest.main()
