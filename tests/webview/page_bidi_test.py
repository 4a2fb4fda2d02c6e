"""Account names from outside in the real window: a right-to-left override in a name stays
inside the name and cannot reorder the text around it, in the account picker and in the hint
that reports the chosen account."""

import unittest

from page_support import fixture_b64, run, start
from webview import GuiStack

# Where `after` begins on screen, and where the name's last character (its closing parenthesis,
# just behind the override) ends. Left to right, the text after the name begins where the name
# ends; an override that leaks out puts it to the left of that parenthesis.
PLACES = """
    const [root, after] = [document.querySelector(args[0]), args[1]];
    const rectOf = (needle) => {
      const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const i = n.data.indexOf(needle);
        if (i < 0) continue;
        const range = document.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + needle.length);
        return range.getBoundingClientRect();
      }
      throw new Error(`no ${needle} in ${root.textContent}`);
    };
    const name = rectOf('\\u202e)');
    const next = rectOf(after);
    return {text: root.textContent, nameEnd: name.right, nextStart: next.left,
            sameLine: next.top < name.bottom && next.bottom > name.top};
"""


class PageBidiTest(unittest.TestCase):
    def test_an_override_in_a_name_stays_in_the_name(self):
        with GuiStack() as stack, stack.session() as page:
            start(page)
            run(page, "await T.until(() => state.token, 15000, 'the first read'); await T.idle();")
            run(page, """
                const seed = document.querySelector('#seed');
                const data = new DataTransfer();
                data.items.add(T.file(args, 'export-controls.png', 'image/png'));
                seed.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
                await T.until(() => !document.querySelector('#qr-pick').hidden, 10000, 'the picker');
                await T.idle();
            """, fixture_b64("export-controls.png"))
            picker = run(page, PLACES, [".qr-pick button", "SHA1, 6 digits"])
            self.assertEqual(picker["text"], "ACME (alice\u202e)SHA1, 6 digits")
            self.assertTrue(picker["sameLine"], picker)
            self.assertGreaterEqual(picker["nextStart"], picker["nameEnd"] - 0.5, picker)

            run(page, "document.querySelector('.qr-pick button').click();")
            hint = run(page, PLACES, ["#seed-hint", ". SHA1"])
            self.assertTrue(hint["text"].startswith(
                "From export-controls.png: ACME (alice\u202e). SHA1, 6 digits, 30 s (default)."),
                hint["text"])
            self.assertTrue(hint["sameLine"], hint)
            self.assertGreaterEqual(hint["nextStart"], hint["nameEnd"] - 0.5, hint)


if __name__ == "__main__":
    unittest.main()
