#pragma once

class QWidget;

// Saves a picture of the window as drawn to render_check.png beside the executable, replacing an
// older one, and logs whether that worked. A null window is ignored.
void saveRenderCheck(QWidget *window);
