// The test server's output: one JSON object a line on stdout, for the test that reads it.
package vds;

import com.fasterxml.jackson.databind.ObjectMapper;

import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

final class Events {

	private static final ObjectMapper JSON = new ObjectMapper();
	private static final PrintStream OUT = utf8Stdout();

	private Events() {
	}

	static Map<String, Object> event(String name, Object... pairs) {
		Map<String, Object> e = new LinkedHashMap<>();
		e.put("event", name);
		// Milliseconds since the epoch, for the fleet benchmark's timings.
		e.put("t", System.currentTimeMillis());
		for (int i = 0; i + 1 < pairs.length; i += 2) {
			e.put(String.valueOf(pairs[i]), pairs[i + 1]);
		}
		return e;
	}

	static void emit(String name, Object... pairs) {
		emit(event(name, pairs));
	}

	static void emit(Map<String, Object> event) {
		String line;
		try {
			line = JSON.writeValueAsString(event);
		}
		catch (Exception ex) {
			line = "{\"event\":\"error\",\"message\":\"unprintable event\"}";
		}
		synchronized (OUT) {
			OUT.println(line);
		}
	}

	private static PrintStream utf8Stdout() {
		try {
			return new PrintStream(System.out, true, StandardCharsets.UTF_8.name());
		}
		catch (java.io.UnsupportedEncodingException ex) {
			throw new IllegalStateException(ex);
		}
	}

	static ObjectMapper json() {
		return JSON;
	}
}
