# SPDX-License-Identifier: MIT
# The launcher's words in Czech (sourced by init); printf formats where %s stands.
T_LOOKING="Hledám disk SCCIO pro záznamy..."
T_KEPT="Záznamy se ukládají do sccio/log.jsonl na disku SCCIO."
T_NOT_KEPT="Záznamy se nikam neukládají: zapisovatelný disk SCCIO nenalezen."
T_SERIAL_IS="Výrobní číslo: %s"
T_KEYS="1 diagnóza  2 diagnóza N×  3 test znovu  4 výrobní číslo  0 vypnout"
T_SHELL_KEY="s shell"
T_HOW_MANY="Kolikrát diagnózu opakovat? [%s] "
T_NOT_A_COUNT="Počet musí být celé číslo od 1 výše."
T_ASK_SERIAL="Výrobní číslo desky: "
T_DIAGNOSING="Diagnóza desky běží..."
T_MORE="-- další strana: libovolná klávesa, konec: q --"
T_POWER_OFF="Vypínám..."
