// Spring and Tomcat log through java.util.logging here (commons-logging finds no other
// framework). Every line goes to stderr; warnings and errors, and Spring's debug line for each
// closed WebSocket session, also become {"event":"log"} lines on stdout, so a test sees them.
package vds;

import java.io.PrintWriter;
import java.io.StringWriter;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogManager;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.logging.SimpleFormatter;

final class LogEvents extends Handler {

	// "StandardWebSocketSession[id=0, uri=...] closed with CloseStatus[code=1000, reason=null]"
	static final String SESSION_LOG = "org.springframework.web.socket.handler.LoggingWebSocketHandlerDecorator";

	// java.util.logging keeps loggers only weakly: the level set on this one must not be lost.
	private static final Logger SESSIONS = Logger.getLogger(SESSION_LOG);

	private final SimpleFormatter formatter = new SimpleFormatter();

	private LogEvents() {
		setLevel(Level.ALL);
	}

	static void install() {
		LogManager.getLogManager().reset();
		Logger root = Logger.getLogger("");
		root.setLevel(Level.INFO);
		root.addHandler(new LogEvents());
		SESSIONS.setLevel(Level.FINE);
	}

	@Override
	public void publish(LogRecord record) {
		String message = formatter.formatMessage(record);
		if (record.getThrown() != null) {
			StringWriter trace = new StringWriter();
			record.getThrown().printStackTrace(new PrintWriter(trace));
			message += "\n" + trace;
		}
		System.err.println(record.getLevel() + " " + record.getLoggerName() + ": " + message);
		if (record.getLevel().intValue() >= Level.WARNING.intValue() || SESSION_LOG.equals(record.getLoggerName())) {
			Events.emit("log", "level", record.getLevel().getName(), "logger", record.getLoggerName(),
					"message", message);
		}
	}

	@Override
	public void flush() {
		System.err.flush();
	}

	@Override
	public void close() {
	}
}
