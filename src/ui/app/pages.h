#pragma once

class HUB;
class QWidget;

// Builds the page of the page area with the given index (HUB::Page), afresh: a page keeps nothing of an
// earlier visit. The page takes the shared objects it needs from the shell.
QWidget *createPage(int index, HUB &hub);
