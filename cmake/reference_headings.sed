# The input filter of the reference's Markdown pages (docs/Doxyfile.in):
# Doxygen 1.9 prints a code span in a heading as its markup ("<tt>...</tt>"
# on the page), so a heading loses its backticks, and its angle brackets,
# which Doxygen would take for HTML, are escaped. A line opens a heading
# when its run of # is followed by a space; #include lines in code are not.
/^##* /{
s/`//g
s/</\\</g
s/>/\\>/g
}
