#pragma once
// Railway e-tickets and air itineraries: fully digital invoices with a face of their own (a
// trip, a fare, no seller) and an XBRL file beside or inside them.
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "parser/pdftext.h"
#include "parser/types.h"

namespace ivbk::parser {

enum class TicketKind { None, Railway, Air };

inline constexpr std::string_view kRailwayTicketCode = "51";
inline constexpr std::string_view kAirTicketCode = "61";
inline constexpr std::string_view kRailwayTicketName = "电子发票（铁路电子客票）";
inline constexpr std::string_view kAirTicketName = "电子发票（航空运输电子客票行程单）";

// The kind a type code names.
TicketKind ticketKindOfCode(std::string_view typeCode);
TicketKind ticketKindOf(const InvoiceData& record);

// The kind of an XBRL instance whose facts are a ticket's (prefix rai or atr), by its own
// elements; None for any other document.
TicketKind ticketXbrlKind(const pugi::xml_node& root);

// Fills the record's empty fields from a ticket's XBRL instance. Returns whether any was filled.
bool readTicketXbrl(const pugi::xml_node& root, InvoiceData& record);

// The kind a page's text shows: the title, read through the characters of a stamp drawn over
// it. None for every other invoice.
TicketKind ticketKindOfText(const std::vector<textItem>& items);

// Fills the record's empty fields from a ticket's face. The number, date and code are left to
// the QR code when it gave a number.
void parseTicketText(TicketKind kind, const std::vector<textItem>& items, InvoiceData& record);

// The last step of every ticket's recognition: its type, no seller (a station or a stamp is
// never one), and the amount before tax and the tax a railway ticket does not print, from
// the fare at 9 %.
void completeTicket(InvoiceData& record);

// The deductible tax of a railway fare: the fare less round(fare / 1.09, 2).
double railwayFareTax(double fare);

}  // namespace ivbk::parser
