// Every style sheet of styles/ (one per area), bundled into the page's single style sheet.
import.meta.glob('./*.css', { eager: true });
