#include "tarvo_dialog.h"

#include "file_tarvo.h"
#include "save_messages.h"

#include <libgimp/gimpui.h>

#include <string>

namespace tarvo::gimp {

DialogAnswer askExport(const rle::ColourCount& colours, bool reduce, bool optimise) {
    GtkWidget* dialog = gimp_export_dialog_new("Tarvo RLE", kBinary, kSaveProc);
    GtkWidget* box = gtk_vbox_new(FALSE, 12); // GIMP 2.10 is built on GTK 2
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), box, TRUE, TRUE, 0);
    // The question and its box closer together than the file-size box,
    // which is about something else.
    GtkWidget* colourBox = gtk_vbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(box), colourBox, FALSE, FALSE, 0);

    // The question the viewer asks, where it applies; the box does nothing
    // for a picture that fits, and is left off then.
    const bool fits = colours.fitsLegacyReaders();
    if (!fits) {
        const std::string text = rle::colourQuestion(colours) + "\n" + rle::colourQuestionDetail();
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        // GTK 2 wraps a label at a width it is given, not at a count of
        // characters.
        gtk_widget_set_size_request(label, 420, -1);
        gtk_misc_set_alignment(GTK_MISC(label), 0.0F, 0.5F);
        gtk_box_pack_start(GTK_BOX(colourBox), label, FALSE, FALSE, 0);
    }
    // The shared answer's words, with a mnemonic as GTK writes one.
    const std::string reduceText = std::string("_") + rle::reduceAnswer();
    GtkWidget* reduceCheck = gtk_check_button_new_with_mnemonic(reduceText.c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(reduceCheck), reduce && !fits);
    gtk_widget_set_sensitive(reduceCheck, !fits);
    gtk_box_pack_start(GTK_BOX(colourBox), reduceCheck, FALSE, FALSE, 0);

    GtkWidget* optimiseCheck = gtk_check_button_new_with_mnemonic("_Optimise file size");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(optimiseCheck), optimise);
    gimp_help_set_help_data(optimiseCheck,
                            "The smallest file of the same pixels, which every reader of the "
                            "format shows alike. Off: the bytes the Tarvo software itself writes.",
                            nullptr);
    gtk_box_pack_start(GTK_BOX(box), optimiseCheck, FALSE, FALSE, 0);
    gtk_widget_show_all(dialog);

    DialogAnswer answer;
    answer.exported = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    answer.reduce = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(reduceCheck));
    answer.optimise = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(optimiseCheck));
    gtk_widget_destroy(dialog);
    return answer;
}

} // namespace tarvo::gimp
