#pragma once
// The concrete errors of the robotics core. Solver codes map to fixed texts.

#include "ErrorInterface.h"

#include <exception>
#include <string>

namespace Vantorel::Robotics
{
	/// An error with a text and the source location that raised it. Domain "Simple Error Message", id 0.
	class SimpleErrorMessage : public ErrorInheritanceHelper<SimpleErrorMessage>
	{
	public:
		SimpleErrorMessage(std::string message, std::string file, int line);
		std::string domain() const override;
		int id() const override { return 0; }
		std::string message() const override { return m_message; }
		const std::string& file() const { return m_file; }
		int line() const { return m_line; }

	private:
		std::string m_message;
		std::string m_file;
		int m_line;
	};

	/// An error that wraps a thrown exception (any type). Domain "Exception Error", id 0.
	class ErrorException : public ErrorInheritanceHelper<ErrorException>
	{
	public:
		explicit ErrorException(std::exception_ptr exception);
		std::string domain() const override;
		int id() const override { return 0; }
		/// The exception's text; "Unknown Exception" for types it cannot describe or a null pointer.
		std::string message() const override;
		const std::exception_ptr& exception() const { return m_exception; }

	private:
		std::exception_ptr m_exception;
	};

	/// A KDL solver result code. Wrapping one in an ErrorFrontEnd logs its text at level 4
	/// (except code 0).
	class ErrorKDL : public ErrorInheritanceHelper<ErrorKDL>
	{
	public:
		explicit ErrorKDL(int code) : m_code(code) {}
		void handle() override;
		std::string domain() const override;
		int id() const override { return m_code; }
		std::string message() const override;

	private:
		int m_code;
	};

	/// A TRAC-IK solver result code. Domain "TRAK_IK".
	class ErrorTracIK : public ErrorInheritanceHelper<ErrorTracIK>
	{
	public:
		explicit ErrorTracIK(int code) : m_code(code) {}
		std::string domain() const override;
		int id() const override { return m_code; }
		std::string message() const override;

	private:
		int m_code;
	};
}
