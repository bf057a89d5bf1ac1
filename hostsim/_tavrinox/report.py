"""The session report, composed as an e-mail and written to the outbox."""
import email.message
import email.utils
import numbers

import hostsim_config

from _tavrinox.money import money_text
from _tavrinox.state import record, current_settings

def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
               total_time, strategy, from_addr=None):
    """Composes the session report, money with two decimals, and writes it to
    <output>/outbox as an .eml file.

    Nothing is sent. Returns the path of the file.
    """
    record("send_email", casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
            goal, total_time, strategy, from_addr=from_addr)
    message = email.message.EmailMessage()
    message["Subject"] = f"{strategy} session report: {result}"
    message["From"] = from_addr or current_settings().from_addr
    message["To"] = to_addr
    message["Date"] = email.utils.formatdate(localtime=True)
    message["Message-ID"] = email.utils.make_msgid(domain="hostsim.invalid")
    lines = [
        f"Strategy: {strategy}",
        f"Casino: {casino}",
        f"Table: {table}",
        f"Result: {result}",
        f"Currency: {currency}",
        f"Base unit: {money_text(base_unit)}",
        f"Initial balance: {money_text(initial_balance)}",
        f"Goal: {money_text(goal)}",
        f"Final balance: {money_text(balance)}",
    ]
    if all(isinstance(v, numbers.Real) and not isinstance(v, bool) for v in (balance, initial_balance)):
        lines.append(f"Profit: {money_text(balance - initial_balance)}")
    lines.append(f"Duration: {total_time}")
    message.set_content("\n".join(lines) + "\n")

    path, file = hostsim_config.create_output_file("outbox", (casino, table), "eml")
    with file:
        file.write(message.as_bytes())
    return str(path)
