# Tests of the screen-format editor.
