/*
 * Looks up Italian message texts by error number and throws errors that carry the number alone, so
 * the text is found only when asked for.
 */
#include "text/error.hpp"

#include <array>
#include <utility>

namespace bifolix {

namespace {

// "\x85" is "à" in code page 437.
constexpr std::array<std::pair<int, std::string_view>, 22> error_texts{{
    {5, "Chiamata di funzione non lecita"},
    {6, "Overflow"},
    {7, "Memoria esaurita"},
    {13, "Mancata corrispondenza dei tipi"},
    {14, "Spazio stringhe esaurito"},
    {16, "Formula a stringa troppo complessa"},
    {24, "Timeout di periferica"},
    {25, "Difetto di periferica"},
    {27, "Carta esaurita"},
    {52, "Nome o numero di file errato"},
    {53, "File non trovato"},
    {54, "Errata modalit\x85 di accesso al file"},
    {55, "File gi\x85 aperto"},
    {57, "Errore di I/O su periferica"},
    {62, "Input oltre la fine del file"},
    {64, "Nome del file errato"},
    {68, "Periferica non disponibile"},
    {70, "Permesso negato"},
    {71, "Disco non pronto"},
    {72, "Errore di supporto del disco"},
    {75, "Errore di accesso al percorso di ricerca del file"},
    {76, "Percorso di ricerca non trovato"},
}};

}  // namespace

// The pointer is null-terminated and outlives the Error, because error_text returns only views of
// whole string literals; a view of part of a string would break this.
const char* Error::what() const noexcept { return error_text(number_).data(); }

void raise_error(int number) { throw Error(number); }

std::string_view error_text(int number) {
    for (const auto& [n, text] : error_texts)
        if (n == number) return text;
    // A number without an entry, such as 51, ends here, so what() has a text for any number.
    return "Errore non visualizzabile";
}

}  // namespace bifolix
